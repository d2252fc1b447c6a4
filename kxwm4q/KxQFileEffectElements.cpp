// The elements that change a spatial (lights, controllers, effects, material
// and blending states), and the readers of their values.
#include "KxQFileEffectParser.h"

#include "KxQFileEffectParserSupport.h"
#include "KxShaderEffects.h"
#include "KxStringUtils.h"

#include "Wm4AlphaState.h"
#include "Wm4Controller.h"
#include "Wm4Light.h"
#include "Wm4MaterialState.h"
#include "Wm4Math.h"
#include "Wm4Spatial.h"
#include "Wm4TexturedVLightingEffect.h"

#include <QDomElement>
#include <QString>

#include <cfloat>
#include <cmath>

namespace KxWm4
{

using namespace EffectFileSupport;

namespace
{

int TableIndex(const QString& rkText, const char** aacTable, int iCount)
{
    // The lookup works on UTF-8 bytes; a negative index means the text is not in the table, and
    // callers test for that.
    QByteArray kText = rkText.toUtf8();
    return GetStringIndexFromTable(kText.constData(), aacTable, iCount);
}

}

bool QFileEffectParser::ReadNumber(const QDomElement& rkElement, const QString& rkText,
    const char* acWhat, double dMin, double dMax, float& rfValue) const
{
    bool bOk = false;
    double dValue = rkText.toDouble(&bOk);
    // The range is checked on the double before the cast, so "1e39" against FLT_MAX is refused
    // rather than becoming infinity. NaN and infinity are refused too. On failure rfValue keeps
    // its old value.
    if (!bOk || !std::isfinite(dValue) || dValue < dMin || dValue > dMax)
    {
        Report(LOG_WARNING, rkElement, "element '%s' has wrong number '%s' for '%s'",
            rkElement.tagName().toUtf8().constData(), rkText.toUtf8().constData(), acWhat);
        return false;
    }
    rfValue = (float)dValue;
    return true;
}

void QFileEffectParser::ReadChannels(const QDomElement& rkElement, int iFirstAttribute,
    float* afValue) const
{
    // Only three consecutive attributes are read into the first three slots, so a colour's fourth
    // slot is never set here. A null element has no attributes, so nothing changes.
    for (int i = 0; i < 3; i++)
    {
        const char* acName = Attr(iFirstAttribute + i);
        if (rkElement.hasAttribute(acName))
        {
            float fValue;
            if (ReadNumber(rkElement, rkElement.attribute(acName), acName, -FLT_MAX, FLT_MAX,
                    fValue))
            {
                afValue[i] = fValue;
            }
        }
    }
}

void QFileEffectParser::ReadBlendFactors(const QDomElement& rkBlending, bool bFresnel,
    int& riSrc, int& riDst) const
{
    // Both start at -1, so a missing or unknown factor tells the caller to leave that factor
    // unchanged.
    riSrc = -1;
    riDst = -1;
    // Fresnel blending and alpha-state elements name their factors with different tags but share
    // the same tables.
    const int iSrcTag = bFresnel ? 20 : 30;
    const int iDstTag = bFresnel ? 21 : 31;
    for (int iWhich = 0; iWhich < 2; iWhich++)
    {
        const char* acTag = Tag(iWhich == 0 ? iSrcTag : iDstTag);
        QDomElement kElement = rkBlending.firstChildElement(acTag);
        QString kText = ElementText(kElement);
        if (kText.isEmpty())
        {
            continue;
        }
        int iIndex = iWhich == 0
            ? TableIndex(kText, Wm4::AlphaState::ms_aacSrcBlend, Wm4::AlphaState::SBF_QUANTITY)
            : TableIndex(kText, Wm4::AlphaState::ms_aacDstBlend, Wm4::AlphaState::DBF_QUANTITY);
        if (iIndex < 0)
        {
            if (bFresnel)
            {
                Report(LOG_WARNING, kElement,
                    "Fresnel Reflection : '%s' is not a valid value for '%s' ielement",
                    kText.toUtf8().constData(), acTag);
            }
            else
            {
                Report(LOG_WARNING, kElement, "'%s' element '%s' has wrong value '%s'",
                    Tag(29), acTag, kText.toUtf8().constData());
            }
            continue;
        }
        (iWhich == 0 ? riSrc : riDst) = iIndex;
    }
}

QFileEffectParser::CommandType QFileEffectParser::GetCommandType(
    const QDomElement& rkElement) const
{
    QString kText = rkElement.attribute(Attr(3));
    // A missing or empty command attribute means modify-or-add.
    if (kText.isEmpty())
    {
        return CT_MODIFY_OR_ADD;
    }
    int iIndex = TableIndex(kText, ms_acCommandTypeNames, CT_QUANTITY);
    if (iIndex < 0)
    {
        Report(LOG_WARNING, rkElement, "attribute '%s' of element '%s' has wrong value '%s', '%s' used",
            Attr(3), rkElement.tagName().toUtf8().constData(), kText.toUtf8().constData(),
            ms_acCommandTypeNames[CT_MODIFY_OR_ADD]);
        return CT_MODIFY_OR_ADD;
    }
    // The table index becomes the enum value, so ms_acCommandTypeNames must list names in
    // CommandType order.
    return (CommandType)iIndex;
}

void QFileEffectParser::ApplyLightElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    QDomElement kType = rkElement.firstChildElement(Tag(6));
    int iType = -1;
    if (!kType.isNull())
    {
        QString kText = ElementText(kType);
        iType = TableIndex(kText, Wm4::Light::ms_aacType, Wm4::Light::LT_QUANTITY);
        // An unknown type stops the whole element, even for a modify that would not need a type.
        if (iType < 0)
        {
            Report(LOG_ERROR, kType, "Unknown light type '%s'", kText.toUtf8().constData());
            return;
        }
    }
    // A light can only be created with a type.
    const char* acTypeName = iType >= 0 ? Wm4::Light::ms_aacType[iType] : "";

    Wm4::LightPtr spkLight;
    switch (GetCommandType(rkElement))
    {
    case CT_ADD:
        if (iType < 0)
        {
            Report(LOG_ERROR, rkElement, "Unknown light type '%s'", acTypeName);
            return;
        }
        spkLight = new Wm4::Light((Wm4::Light::LightType)iType);
        break;
    case CT_MODIFY:
        if (pkSpatial->GetLightQuantity() == 0)
        {
            Report(LOG_INFO, rkElement, "Light '%s' not found", acTypeName);
            return;
        }
        // Modify always takes the first light; the given type is not compared with it.
        spkLight = pkSpatial->GetLight(0);
        break;
    case CT_MODIFY_OR_ADD:
        if (pkSpatial->GetLightQuantity() > 0)
        {
            spkLight = pkSpatial->GetLight(0);
        }
        else if (iType < 0)
        {
            Report(LOG_ERROR, rkElement, "Unknown light type '%s'", acTypeName);
            return;
        }
        else
        {
            spkLight = new Wm4::Light((Wm4::Light::LightType)iType);
        }
        break;
    // Remove and any other command are reported, and nothing is changed.
    default:
        Report(LOG_ERROR, rkElement, "Remove Light : Not yet implemented");
        return;
    }

    // spkLight holds the reference while the raw pointer is used, up to AttachLight.
    Wm4::Light* pkLight = spkLight;
    ReadChannels(rkElement.firstChildElement(Tag(7)), 4, &pkLight->Ambient[0]);
    ReadChannels(rkElement.firstChildElement(Tag(8)), 4, &pkLight->Diffuse[0]);
    ReadChannels(rkElement.firstChildElement(Tag(9)), 4, &pkLight->Specular[0]);
    QDomElement kIntensity = rkElement.firstChildElement(Tag(10));
    QString kText = ElementText(kIntensity);
    if (!kText.isEmpty())
    {
        ReadNumber(kIntensity, kText, Tag(10), 0.0, FLT_MAX, pkLight->Intensity);
    }
    ReadChannels(rkElement.firstChildElement(Tag(11)), 7, &pkLight->DVector[0]);
    // Example: the direction (3, 0, 4) becomes (0.6, 0, 0.8). A near-zero vector cannot be
    // normalized, so it is set exactly to zero.
    if (pkLight->DVector.Length() > Wm4::Mathf::ZERO_TOLERANCE)
    {
        pkLight->DVector.Normalize();
    }
    else
    {
        pkLight->DVector = Wm4::Vector3f::ZERO;
    }
    pkSpatial->AttachLight(pkLight);
    m_bStatesChanged = true;
}

void QFileEffectParser::ApplyControllerElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    int iQuantity = pkSpatial->GetControllerQuantity();
    if (iQuantity == 0)
    {
        Report(LOG_WARNING, rkElement, "Spatial '%s' has no controller",
            pkSpatial->GetName().c_str());
        return;
    }
    CommandType eCommand = GetCommandType(rkElement);
    QDomElement kRepeat = rkElement.firstChildElement(Tag(13));
    // The same repeat value goes to every controller. A non-modify command is reported once per
    // controller, and a null GetController result is skipped.
    for (int i = 0; i < iQuantity; i++)
    {
        Wm4::Controller* pkController = pkSpatial->GetController<Wm4::Controller>(i);
        if (!pkController)
        {
            continue;
        }
        if (eCommand != CT_MODIFY)
        {
            Report(LOG_ERROR, rkElement, "Unsupported command '%s' on controller.",
                ms_acCommandTypeNames[eCommand]);
            continue;
        }
        // With no repeat element there is nothing to change.
        if (kRepeat.isNull())
        {
            continue;
        }
        QString kText = ElementText(kRepeat);
        if (kText.isEmpty())
        {
            Report(LOG_WARNING, kRepeat, "'%s' element '%s' has no value", Tag(12), Tag(13));
            continue;
        }
        int iIndex =
            TableIndex(kText, Wm4::Controller::ms_aacRepeatType, Wm4::Controller::RT_QUANTITY);
        if (iIndex < 0)
        {
            Report(LOG_WARNING, kRepeat, "'%s' element '%s' has wrong value '%s'", Tag(12),
                Tag(13), kText.toUtf8().constData());
            continue;
        }
        pkController->Repeat = (Wm4::Controller::RepeatType)iIndex;
    }
}

void QFileEffectParser::ApplyFresnelReflectionElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    QDomElement akParam[4];
    QString akText[4];
    for (int i = 0; i < 4; i++)
    {
        akParam[i] = rkElement.firstChildElement(Tag(15 + i));
        akText[i] = ElementText(akParam[i]);
    }
    int iSrc = -1, iDst = -1;
    QDomElement kBlending = rkElement.firstChildElement(Tag(19));
    // Blend factors are read, with their warnings, before the texture check, so the warnings can
    // appear even when the element then stops.
    if (!kBlending.isNull())
    {
        ReadBlendFactors(kBlending, true, iSrc, iDst);
    }
    if (akText[0].isEmpty())
    {
        Report(LOG_WARNING, rkElement,
            "Fresnel Reflection : element '%s' is empty (must be texture url)", Tag(15));
        return;
    }
    // The texture's image is looked up in the search folders like a file.
    if (!IsSafeFolder(akParam[0], akText[0], true))
    {
        return;
    }
    const std::string kTexture = akText[0].toStdString();

    FresnelReflectionEffect* pkFound = nullptr;
    // Only the first Fresnel effect found is used for modify and remove.
    for (int i = 0; i < pkSpatial->GetEffectQuantity() && !pkFound; i++)
    {
        pkFound = Wm4::DynamicCast<FresnelReflectionEffect>(pkSpatial->GetEffect(i));
    }

    FresnelReflectionEffectPtr spkEffect;
    switch (GetCommandType(rkElement))
    {
    case CT_ADD:
        // Add always creates a new effect, even when one is already attached.
        spkEffect = new FresnelReflectionEffect(kTexture);
        break;
    case CT_MODIFY:
        if (!pkFound)
        {
            Report(LOG_INFO, rkElement, "FresnelReflectionEffect not found");
            return;
        }
        spkEffect = pkFound;
        spkEffect->SetTexture(kTexture);
        break;
    case CT_MODIFY_OR_ADD:
        spkEffect = pkFound ? pkFound : new FresnelReflectionEffect(kTexture);
        break;
    default:
        // Removal detaches only the first Fresnel effect, and happens only after the texture
        // passed the checks above.
        if (pkFound)
        {
            pkSpatial->DetachEffect(pkFound);
        }
        return;
    }

    // Parameters 1 to 3 map to Fresnel constants 0 to 2; each one that is empty or invalid is left
    // unchanged.
    for (int i = 1; i < 4; i++)
    {
        float fValue;
        if (!akText[i].isEmpty()
            && ReadNumber(akParam[i], akText[i], Tag(15 + i), -FLT_MAX, FLT_MAX, fValue))
        {
            spkEffect->SetFresnelConstant(i - 1, fValue);
        }
    }
    // With no first blending state, the factors read above are ignored.
    Wm4::AlphaState* pkBlending = spkEffect->GetBlending(0);
    if (pkBlending)
    {
        if (iSrc >= 0)
        {
            pkBlending->SrcBlend = (Wm4::AlphaState::SrcBlendMode)iSrc;
        }
        if (iDst >= 0)
        {
            pkBlending->DstBlend = (Wm4::AlphaState::DstBlendMode)iDst;
        }
    }
    pkSpatial->AttachEffect(spkEffect);
}

void QFileEffectParser::ApplyTexturedVLightingElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    CommandType eCommand = GetCommandType(rkElement);
    // Only remove is supported, so the element needs an explicit command attribute; a missing one
    // means modify-or-add and is rejected.
    if (eCommand != CT_REMOVE)
    {
        Report(LOG_ERROR, rkElement, "Unsupported command '%s' on TextureVLighting.",
            ms_acCommandTypeNames[eCommand]);
        return;
    }
    for (int i = 0; i < pkSpatial->GetEffectQuantity(); i++)
    {
        Wm4::Effect* pkEffect = pkSpatial->GetEffect(i);
        if (Wm4::DynamicCast<Wm4::TexturedVLightingEffect>(pkEffect))
        {
            // Returning right away removes only the first match and avoids walking effects whose
            // indices the detach has shifted.
            pkSpatial->DetachEffect(pkEffect);
            return;
        }
    }
}

void QFileEffectParser::ApplyMaterialElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    // The current material state, or null when there is none or it is another type.
    Wm4::MaterialStatePtr spkState = Wm4::DynamicCast<Wm4::MaterialState>(
        pkSpatial->GetGlobalState(Wm4::GlobalState::MATERIAL));
    switch (GetCommandType(rkElement))
    {
    case CT_ADD:
        // Add replaces any existing material with a new state that starts from default values.
        spkState = new Wm4::MaterialState;
        break;
    case CT_MODIFY:
        // Modify with no existing state changes nothing, but UpdateGS below still runs.
        break;
    case CT_MODIFY_OR_ADD:
        if (!spkState)
        {
            spkState = new Wm4::MaterialState;
        }
        break;
    default:
        if (spkState)
        {
            pkSpatial->DetachGlobalState(Wm4::GlobalState::MATERIAL);
            m_bStatesChanged = true;
        }
        return;
    }

    if (spkState)
    {
        QDomElement kAlpha = rkElement.firstChildElement(Tag(27));
        QString kText = ElementText(kAlpha);
        if (!kText.isEmpty())
        {
            // Alpha must lie in [0, 1] and shininess must not be negative; a refused value leaves
            // the old one.
            ReadNumber(kAlpha, kText, Tag(27), 0.0, 1.0, spkState->Alpha);
        }
        QDomElement kShininess = rkElement.firstChildElement(Tag(28));
        kText = ElementText(kShininess);
        if (!kText.isEmpty())
        {
            ReadNumber(kShininess, kText, Tag(28), 0.0, FLT_MAX, spkState->Shininess);
        }
        // Each colour takes only three channels from its element's attributes, as ReadChannels
        // does.
        ReadChannels(rkElement.firstChildElement(Tag(23)), 4, &spkState->Diffuse[0]);
        ReadChannels(rkElement.firstChildElement(Tag(24)), 4, &spkState->Specular[0]);
        ReadChannels(rkElement.firstChildElement(Tag(25)), 4, &spkState->Emissive[0]);
        ReadChannels(rkElement.firstChildElement(Tag(26)), 4, &spkState->Ambient[0]);
        pkSpatial->AttachGlobalState(spkState);
        m_bStatesChanged = true;
    }
    // Reached on every command except remove, whether or not a state was attached.
    pkSpatial->UpdateGS();
}

void QFileEffectParser::ApplyAlphaStateElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    Wm4::AlphaStatePtr spkState = Wm4::DynamicCast<Wm4::AlphaState>(
        pkSpatial->GetGlobalState(Wm4::GlobalState::ALPHA));
    switch (GetCommandType(rkElement))
    {
    case CT_ADD:
        spkState = new Wm4::AlphaState;
        break;
    case CT_MODIFY:
        break;
    case CT_MODIFY_OR_ADD:
        if (!spkState)
        {
            spkState = new Wm4::AlphaState;
        }
        break;
    default:
        if (spkState)
        {
            pkSpatial->DetachGlobalState(Wm4::GlobalState::ALPHA);
            m_bStatesChanged = true;
        }
        return;
    }

    if (spkState)
    {
        int iSrc = -1, iDst = -1;
        // The factor tags are looked up directly under this element.
        ReadBlendFactors(rkElement, false, iSrc, iDst);
        if (iSrc >= 0)
        {
            spkState->SrcBlend = (Wm4::AlphaState::SrcBlendMode)iSrc;
        }
        if (iDst >= 0)
        {
            spkState->DstBlend = (Wm4::AlphaState::DstBlendMode)iDst;
        }
        // Blending is turned on for any add or modify, even when no factor was given.
        spkState->BlendEnabled = true;
        pkSpatial->AttachGlobalState(spkState);
        m_bStatesChanged = true;
    }
    pkSpatial->UpdateGS();
}

}
