// A synthetic head for the tracking tests: a closed head-shaped mesh (an
// ellipsoid with brow, eye sockets, nose, cheekbones, lips and chin) with a
// skin controller, one bone per landmark name of the calibration vocabulary
// (p1..p18, c1..c10, s1..s11) at surface points over the face, each with
// its "N_" marker child turned to the surface normal, and a procedural,
// well-textured skin (or a face photograph in its place). Everything is
// built from fixed formulas and a fixed seed: two heads built with the same
// options are identical.
//
// SyntheticScene renders it off screen with the OpenGL renderer (under
// Xvfb in the tests) at any head pose and gives the frame (RGBA, bottom row
// first) and the exact image position of every bone, and makes key frames
// at known poses for a head model.
//
// Model coordinates as the head model's: the face looks along -Y, up is
// +Z, right is +X; "left" landmarks (p1, p2, ...) lie at -X, which is the
// left of the image. The camera sits at the origin looking along +Y with up
// +Z; image y is counted from the bottom row.
#pragma once

#include "KxARAvatar.h"
#include "KxARPose.h"

#include "Wm4Camera.h"
#include "Wm4FrameBuffer.h"
#include "Wm4Image.h"
#include "Wm4Node.h"
#include "Wm4Renderer.h"
#include "Wm4Texture.h"
#include "Wm4TextureEffect.h"
#include "Wm4TriMesh.h"

#include <memory>
#include <string>
#include <vector>

namespace KxSynthetic
{

struct HeadOptions
{
    int Rings = 48;         // mesh rows from the top of the head to its bottom
    int Segments = 64;      // mesh columns around the head
    int TextureSize = 512;  // square skin texture
    unsigned int Seed = 20261214u;
    // A frontal photograph of a face as the skin instead of the procedural
    // one: an engine image (RGB888 or RGBA8888, bottom row first) with the
    // centres of its two eyes (the one on the left of the picture first)
    // and of its mouth, in pixels counted from its top-left corner. It is
    // projected onto the head from the front so that its eyes and mouth
    // land on the head's; the sides and the back take the picture's edge.
    // Not owned; only read while the head is built.
    const Wm4::Image* FacePhoto = nullptr;
    Wm4::Vector2f FaceLeftEye, FaceRightEye, FaceMouth;
};

class SyntheticHead
{
public:
    explicit SyntheticHead(const HeadOptions& rkOptions = HeadOptions());
    ~SyntheticHead();

    SyntheticHead(const SyntheticHead&) = delete;
    SyntheticHead& operator=(const SyntheticHead&) = delete;

    // The head node: the bone nodes first, then the skin.
    Wm4::Node* GetHead() const { return m_spkHead; }
    Wm4::TriMesh* GetSkin() const { return m_spkSkin; }
    // The skin (RGBA, texture coordinates of unit 0 of the skin),
    // named "SyntheticSkinTexture" so that effects can find it by name.
    Wm4::Texture* GetTexture() const { return m_spkTexture; }
    int GetTriangleQuantity() const;

    // The 39 landmark names, in the order of the bones: left p, right p,
    // left c, right c, then the axis s names.
    static const std::vector<std::string>& GetLandmarkNames();
    // Rest position (head-model coordinates) and outward unit normal of a
    // bone; false for an unknown name.
    bool GetBone(const std::string& rkName, Wm4::Vector3f& rkPosition,
        Wm4::Vector3f& rkNormal) const;

    // The analytic surface: the point in the direction (unit vector) from
    // the head centre.
    static Wm4::Vector3f SurfacePoint(const Wm4::Vector3f& rkDirection);
    // The direction of face coordinates (u: horizontal angle from the face
    // centre, positive toward +X; e: elevation), in radians.
    static Wm4::Vector3f FaceDirection(float fU, float fE);

    // A new head model on this head (shared, not copied) with the given
    // pose and its cache built.
    KxWm4::ARAvatar* CreateAvatar(const KxWm4::ARPose& rkPose = KxWm4::ARPose()) const;

private:
    void BuildMesh(const HeadOptions& rkOptions);
    void BuildBones();
    void BuildSkinController();
    void BuildTexture(const HeadOptions& rkOptions);
    // Where the face photograph lies on the head's front plane.
    struct PhotoPlacement
    {
        float CentreX = 0.0f, EyesZ = 0.0f;  // head model
        float CentreColumn = 0.0f, EyesRow = 0.0f;  // picture
        float ScaleX = 1.0f, ScaleZ = 1.0f;  // picture pixels per model unit
    };
    PhotoPlacement PlacePhoto(const HeadOptions& rkOptions) const;
    // The texel colour (0..1) of the photograph in the direction from the
    // head centre.
    static void PhotoTexel(const Wm4::Image& rkPhoto, const PhotoPlacement& rkPlace,
        const Wm4::Vector3f& rkDirection, float afColor[3]);

    Wm4::NodePtr m_spkHead;
    Wm4::TriMeshPtr m_spkSkin;
    Wm4::TexturePtr m_spkTexture;
    std::vector<Wm4::NodePtr> m_kBones;
    std::vector<Wm4::Vector3f> m_kBonePositions;
    std::vector<Wm4::Vector3f> m_kBoneNormals;
};

// Where a bone lands in a frame.
struct BonePixel
{
    std::string Name;
    Wm4::Vector2f Pixel;  // y from the bottom row
    bool Facing = false;  // its normal faces the camera
    // Cosine between its normal and the direction to the camera (above 0
    // when facing; near 0 at the silhouette).
    float Cosine = 0.0f;
    bool Inside = false;  // the pixel is inside the frame
};

struct Frame
{
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Pixels;  // RGBA, bottom row first
    std::vector<BonePixel> Bones;       // every bone, in bone order

    const BonePixel* FindBone(const std::string& rkName) const;
    const unsigned char* PixelAt(int iX, int iY) const
    {
        return &Pixels[((size_t)iY * (size_t)Width + (size_t)iX) * 4];
    }
    // The pixels in another layout: 3 or 4 bytes per pixel, red first or
    // blue first, bottom row first.
    std::vector<unsigned char> Convert(int iBytesPerPixel, bool bBlueFirst) const;
    // A new engine image of the frame, IT_RGBA8888 or IT_RGB888.
    Wm4::Image* CreateImage(Wm4::Image::FormatMode eFormat = Wm4::Image::IT_RGBA8888,
        const char* acName = nullptr) const;
    // Adds Gaussian noise of that standard deviation (in levels) to the
    // colour channels, clipped to 0..255; the same seed gives the same noise.
    void AddNoise(float fSigma, unsigned int uiSeed);
    // Writes the frame as a binary PPM picture (top row first, as viewers
    // expect), for looking at a failing test; false when it cannot.
    bool SavePPM(const std::string& rkPath) const;
    // Mean absolute difference per channel value between two frames of the
    // same size (the alpha channel left out); -1 for different sizes.
    static double MeanAbsoluteDifference(const Frame& rkA, const Frame& rkB);
};

// The engine and a GUI application for off-screen OpenGL rendering, with
// the program folder of the tree. Call once per test program (a gtest
// environment is the usual place); Stop undoes it.
void StartEngine();
void StopEngine();

class SyntheticScene
{
public:
    // The default intrinsics: fx = fy = 600 for a 640 x 480 image with the
    // principal point at its centre.
    static Wm4::Camera::KParam DefaultK(int iWidth = 640, int iHeight = 480);
    // A 2DHalf pose from the pose vector (Rx, Rz, Ty, x, y, angle); scale 1.
    static KxWm4::ARPose MakePose(float fRx, float fRz, float fTy = 45.0f,
        float fX = 320.0f, float fY = 240.0f, float fAngle = 0.0f);
    // Poses with Rz spread evenly from fFrom to fTo (others as MakePose).
    static std::vector<KxWm4::ARPose> MakeRzSweep(int iQuantity, float fFrom = -0.6f,
        float fTo = 0.6f, float fTy = 45.0f);

    // An off-screen renderer of K's size and a frame buffer of that size.
    SyntheticScene(SyntheticHead& rkHead,
        const Wm4::Camera::KParam& rkK = DefaultK());
    ~SyntheticScene();

    SyntheticScene(const SyntheticScene&) = delete;
    SyntheticScene& operator=(const SyntheticScene&) = delete;

    // False when no OpenGL context or frame buffer could be made.
    bool IsValid() const;
    Wm4::Renderer* GetRenderer() const;
    Wm4::Camera* GetCamera() const { return m_spkCamera; }
    const Wm4::Camera::KParam& GetK() const { return m_kK; }
    SyntheticHead& GetHead() const { return m_rkHead; }
    int GetWidth() const { return m_kK.width; }
    int GetHeight() const { return m_kK.height; }

    // The background of every frame (opaque black by default).
    void SetBackground(const Wm4::ColorRGBA& rkColor) { m_kBackground = rkColor; }

    // Places the head: its node gets the pose's 2DHalf transformation and
    // the camera's principal point the pose's 2D position.
    void ApplyPose(const KxWm4::ARPose& rkPose);
    // Draws the skin as it is placed. With bTextured the skin is drawn with
    // its procedural texture alone (effects attached to it are set aside for
    // the draw); otherwise with whatever is attached to it. Fills the frame
    // and the bone pixels. False when nothing could be drawn.
    bool Draw(Frame& rkFrame, bool bTextured = true);
    // ApplyPose, then Draw (textured).
    bool Render(const KxWm4::ARPose& rkPose, Frame& rkFrame);

    // A key frame of the head at the pose: its image (IT_RGBA8888 by
    // default), the pose, and one reference point per bone that faces the
    // camera and lands inside the frame (named like the bone, at its
    // pixel). Null when the draw fails.
    KxWm4::ARKeyFrame* MakeKeyFrame(const KxWm4::ARPose& rkPose,
        int iFrameType = KxWm4::ARKeyFrame::FT_OFFLINE,
        Wm4::Image::FormatMode eFormat = Wm4::Image::IT_RGBA8888);
    // MakeKeyFrame for each pose, added to the head model in order; returns
    // how many were added.
    int AddKeyFrames(KxWm4::ARAvatar& rkAvatar, const std::vector<KxWm4::ARPose>& rkPoses,
        int iFrameType = KxWm4::ARKeyFrame::FT_OFFLINE);

private:
    void ComputeBonePixels(Frame& rkFrame) const;

    SyntheticHead& m_rkHead;
    Wm4::Camera::KParam m_kK;
    struct GL;
    std::unique_ptr<GL> m_pkGL;
    Wm4::CameraPtr m_spkCamera;
    Wm4::TexturePtr m_spkTarget;
    Wm4::FrameBuffer* m_pkBuffer;
    Wm4::Pointer<Wm4::TextureEffect> m_spkEffect;
    Wm4::ColorRGBA m_kBackground;
};

}
