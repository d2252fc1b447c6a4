// Streamable classes used by the object and stream tests.
#pragma once

#include "Wm4Object.h"

#include <string>
#include <vector>

namespace Wm4Test
{

// Counts live instances of the test classes (leak checks).
int& LiveObjects();
// Counts PostLink calls of the test nodes over the process.
int& PostLinkCalls();

// Controller-like object: what Object's controller templates expect.
class TestController : public Wm4::Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(TestController);

public:
    TestController();
    ~TestController() override;

    void SetObject(Wm4::Object* pkObject) { m_pkObject = pkObject; }
    Wm4::Object* GetObject() const { return m_pkObject; }
    bool Update(double dAppTime)
    {
        m_dLastTime = dAppTime;
        return m_bReportsUpdate;
    }

    Wm4::Object* m_pkObject = nullptr;
    double m_dLastTime = -1.0;
    bool m_bReportsUpdate = true;
    int m_iFrequency = 0;  // streamed
};

WM4_REGISTER_STREAM(TestController);

// A node with every primitive the stream offers and links to other nodes.
class TestNode : public Wm4::Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(TestNode);

public:
    TestNode();
    explicit TestNode(const std::string& rkName);
    ~TestNode() override;

    bool PostLink() override;
    bool PostSave() override;
    Wm4::Object* GetObjectByName(const std::string& rkName) override;

    int m_iValue = 0;
    unsigned int m_uiValue = 0;
    float m_fValue = 0.0f;
    double m_dValue = 0.0;
    bool m_bFlag = false;
    std::string m_kText;
    Wm4::Vector2f m_kV2;
    Wm4::Vector3f m_kV3;
    Wm4::Vector4f m_kV4;
    Wm4::Matrix3f m_kM3;
    Wm4::Matrix4f m_kM4;
    Wm4::ColorRGB m_kRGB;
    Wm4::ColorRGBA m_kRGBA;
    Wm4::Transformation m_kTransform;
    std::vector<Wm4::Pointer<TestNode>> m_kChildren;  // may hold nulls
    bool m_bFailPostLink = false;                     // streamed

    int m_iPostLinkCalls = 0;
    int m_iPostSaveCalls = 0;
    bool m_bFailPostSave = false;
    // Extra bytes Save writes without counting them (a faulty class).
    int m_iUncountedBytes = 0;
};

WM4_REGISTER_STREAM(TestNode);

// A small record for the byte fixture: a string, a link and a matrix.
class TestLeaf : public Wm4::Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(TestLeaf);

public:
    TestLeaf();
    ~TestLeaf() override;

    std::string m_kLabel;
    Wm4::Pointer<Wm4::Object> m_spkOther;
    Wm4::Matrix3f m_kMatrix;
};

WM4_REGISTER_STREAM(TestLeaf);

}
