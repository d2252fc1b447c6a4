// What every program needs to know about the installation (global values,
// written by the Launcher) and the user's choices (user values).
#pragma once

#include <QString>

namespace Kx
{

class Settings
{
public:
    // Settings stores: the global one in Qt's native format at system scope,
    // the user one as an INI file at user scope, both under the organisation
    // and application names of the current Kx::App. The system-scope folder
    // is $KX_SYSTEM_CONFIG_DIR, or /etc/xdg when it is not set.
    Settings();
    ~Settings();

    // Reads "Version", "UID", "PathRoot" and "Language". A key that is
    // absent leaves its member unchanged; false when any key is absent or
    // any of the four values is empty afterwards.
    bool LoadGlobal();
    // Writes the four global values; false (and logged) when the store
    // could not be written.
    bool SaveGlobal() const;
    // Removes every key of the application from the global store.
    bool ClearGlobal();

    // Reads the user keys that are present; a value that is not a number
    // reads as 0.
    bool LoadUser();
    // Writes the three user values as integers; false (and logged) when the
    // store could not be written.
    bool SaveUser() const;
    // Removes every key of the application from the user store.
    bool ClearUser();

    // Stores the flag; the texture takes the video size when it is set,
    // 1024 x 512 otherwise.
    void SetTextureRectangleSupported(bool bSupported);
    // The multisampling level bounded by the maximum level.
    int GetValidMultiSamplingLevel() const;

    // The members keep this order: programs reach them in place.
    QString m_sVersion;                 // "Version"
    QString m_sUID;                     // "UID"
    QString m_sPathRoot;                // "PathRoot"
    QString m_sLanguage;                // "Language"
    bool m_bSkipIntroVideo;             // "SkipIntroVideo"
    bool m_bDoCameraMirror;             // "DoCameraMirror"
    int m_iMultiSamplingLevel;          // "MultiSamplingLevel"
    bool m_bReserved08;
    bool m_bTextureRectangleSupported;
    int m_iTextureWidth;
    int m_iTextureHeight;
    int m_iMaxMultiSamplingLevel;
    // Values without a reader in these libraries; kept for the layout.
    bool m_bReserved13;
    int m_iReserved14;
    int m_iReserved15;
    int m_iReserved16;
    int m_iVideoWidth;
    int m_iVideoHeight;
    int m_iReserved19;
    int m_iReserved20;
    int m_iReserved21;
    int m_iReserved22;
    int m_iReserved23;
    float m_fReserved24;
    float m_fReserved25;
    float m_fReserved26;
    float m_fReserved27;
    int m_iReserved28;
    int m_iReserved29;
    float m_fReserved30;
    float m_fReserved31;

protected:
    enum
    {
        TAG_VERSION,
        TAG_UID,
        TAG_PATH_ROOT,
        TAG_LANGUAGE,
        TAG_SKIP_INTRO_VIDEO,
        TAG_DO_CAMERA_MIRROR,
        TAG_MULTI_SAMPLING_LEVEL,
        TAG_QUANTITY
    };
    static const char* const ms_acTags[TAG_QUANTITY];
};

}
