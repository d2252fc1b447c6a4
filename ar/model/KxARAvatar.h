// Head model: the calibrated 3D model of the user's head.
//
// ARAvatar holds the head scene (a node whose children are the bone nodes
// followed by one skinned triangle mesh), the current head pose, the head
// bones the trackers follow, the key frames (remembered views of the head
// with their camera images and named image points) and the node the
// glasses hang under. ARKeyFrame is one such view, ARBone a light handle on
// one bone node, ARRefPoint a named image point with an optional 3D
// position.
//
// Model coordinates: the face looks along -Y (toward a camera placed on the
// -Y side looking along +Y), up is +Z, right is +X. Image points are in
// pixels with y counted from the bottom row, as Camera::Project gives them.
//
// Stream data after the Object part (int32 and float32 little-endian,
// links 8 bytes, strings int32 length + characters):
//   ARKeyFrame  int32 frame type, image link, int32 n, n x (name string,
//               2 x float32 point), 80-byte pose
//   ARAvatar    int32 n, n key-frame links (0 for an empty slot), head link,
//               80-byte pose
#pragma once

#include "KxARPose.h"

#include "Wm4Camera.h"
#include "Wm4Image.h"
#include "Wm4Node.h"
#include "Wm4Object.h"
#include "Wm4SkinController.h"
#include "Wm4TriMesh.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

#include <map>
#include <string>
#include <vector>

namespace Wm4
{
class Renderer;
class Spatial;
}

namespace KxWm4
{

// A named image point, and the 3D position of the bone of the same name in
// head-model coordinates. Only the name and the point are streamed.
struct ARRefPoint
{
    ARRefPoint();
    ARRefPoint(const std::string& rkName, const Wm4::Vector2f& rkPoint);
    ARRefPoint(const ARRefPoint& rkPoint);
    ARRefPoint& operator=(const ARRefPoint& rkPoint);

    Wm4::Vector3f GetPosition() const
    {
        return Wm4::Vector3f(m_afPosition[0], m_afPosition[1], m_afPosition[2]);
    }
    void SetPosition(const Wm4::Vector3f& rkPosition);

    std::string m_kName;
    Wm4::Vector2f m_kPoint;
    float m_afPosition[3];
};

// A bone node of the head scene with its outward surface normal (in the
// bone node's frame) and its position in head-model coordinates. A bone is
// valid only when its node has exactly one child slot holding a node named
// "N_" + the bone's name at the bone's origin; that child's rotation
// carries NORMAL to the surface normal.
class ARBone
{
public:
    // The outward direction of a bone's marker node: (0, -1, 0).
    static const Wm4::Vector3f NORMAL;

    ARBone();
    // Takes a reference on the node; vectors zero.
    explicit ARBone(Wm4::Node* pkNode);
    ARBone(const ARBone& rkBone);
    ARBone& operator=(const ARBone& rkBone);
    ~ARBone();

    // Same node object.
    bool operator==(const ARBone& rkBone) const { return m_spkNode == rkBone.m_spkNode; }
    bool operator!=(const ARBone& rkBone) const { return !operator==(rkBone); }

    Wm4::Node* GetNode() const { return m_spkNode; }
    // The node's name; empty without a node.
    const std::string& GetName() const;
    const Wm4::Vector3f& GetNormal() const { return m_kNormal; }
    const Wm4::Vector3f& GetPosition() const { return m_kPosition; }

    // position = the node's local translation times the scale (always);
    // then checks the bone graph. When valid, normal = the child's local
    // transformation applied to NORMAL, normalised, and true; otherwise
    // false with the normal unchanged.
    bool Configure(const Wm4::Vector3f& rkScale);

    // position = p, and the node's local translation = p.
    void SetPosition(const Wm4::Vector3f& rkPosition);

    // The node's world translation (zero without a node).
    Wm4::Vector3f GetWorldPosition() const;
    // NORMAL carried by the world rotation and scale of the node's child 0,
    // normalised (zero without one).
    Wm4::Vector3f GetWorldNormal() const;
    // Faces an eye at that world location: the world normal and the
    // direction from the eye to the bone point against each other.
    bool IsVisible(const Wm4::Vector3f& rkEye) const;

    // Appends every bone of a whose node also occurs in b (a's order);
    // returns out's size.
    static int Intersect(const std::vector<ARBone>& rkA, const std::vector<ARBone>& rkB,
        std::vector<ARBone>& rkOut);
    // Appends every bone visible from the eye; returns out's size.
    static int ComputeVisibilitySet(const std::vector<ARBone>& rkBones,
        const Wm4::Vector3f& rkEye, std::vector<ARBone>& rkOut);
    // Inserts (node name, bone) for every bone, the first of equal names
    // winning; returns the map's size.
    static int ComputeMap(const std::vector<ARBone>& rkBones,
        std::map<std::string, ARBone>& rkOut);
    // The same keyed by the node's engine object id.
    static int ComputeMap(const std::vector<ARBone>& rkBones, std::map<int, ARBone>& rkOut);

private:
    Wm4::NodePtr m_spkNode;
    Wm4::Vector3f m_kNormal;
    Wm4::Vector3f m_kPosition;
};

// One remembered view of the head: the camera image at a known pose and
// the named image points of that view.
class ARKeyFrame : public Wm4::Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(ARKeyFrame);

public:
    enum FrameType
    {
        FT_UNUSED = 0,
        FT_OFFLINE = 1,
        FT_ONLINE = 2,
        FT_QUANTITY = 3
    };
    // "unused", "offline", "online".
    static const char* ms_acFrameTypeNames[FT_QUANTITY];

    // Type unused, no image, no points, ARPose::DEFAULT.
    ARKeyFrame();
    explicit ARKeyFrame(const ARPose& rkPose);
    // Every member is copied; the image and its marked copy are shared.
    ARKeyFrame(const ARKeyFrame& rkFrame);
    ARKeyFrame& operator=(const ARKeyFrame& rkFrame);
    virtual ~ARKeyFrame();

    int GetFrameType() const { return m_iFrameType; }
    // Values outside 0..2 are refused (logged, nothing changes).
    bool SetFrameType(int iType);

    // The camera image of the view: what the trackers track and project
    // onto the head. Setting it drops the marked copy.
    Wm4::Image* GetImage() const { return m_spkImage; }
    void SetImage(Wm4::Image* pkImage);

    // A copy of the image with marks drawn on it for whoever shows the key
    // frame (the calibration marks the clicks it carried into the view), so
    // that the image itself stays as the camera took it. Not streamed. Null
    // until EditMarkedImage made it.
    Wm4::Image* GetMarkedImage() const { return m_spkMarkedImage; }
    // The marked copy, made from the image when there is none yet; null
    // while the image has no pixels.
    Wm4::Image* EditMarkedImage();
    // What to show: the marked copy when there is one, else the image.
    Wm4::Image* GetShownImage() const
    {
        return m_spkMarkedImage ? m_spkMarkedImage : m_spkImage;
    }

    const std::vector<ARRefPoint>& GetRefPoints() const { return m_kRefPoints; }
    std::vector<ARRefPoint>& EditRefPoints() { return m_kRefPoints; }

    const ARPose& GetPose() const { return m_kPose; }
    ARPose& EditPose() { return m_kPose; }
    void SetPose(const ARPose& rkPose) { m_kPose = rkPose; }

    const std::vector<ARBone>& GetVisibleBones() const { return m_kVisibleBones; }
    std::vector<ARBone>& EditVisibleBones() { return m_kVisibleBones; }
    // Replaces the visible bones with those of the list visible from the
    // eye; returns their count.
    int ComputeVisibleBones(const std::vector<ARBone>& rkBones, const Wm4::Vector3f& rkEye);

    virtual Wm4::Object* GetObjectByName(const std::string& rkName) override;
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Wm4::Object*>& rkObjects) override;
    virtual Wm4::Object* GetObjectByID(unsigned int uiID) override;
    // False when the image link named an object of another type.
    virtual bool PostLink() override;
    virtual bool PostSave() override;

protected:
    int m_iFrameType;
    Wm4::ImagePtr m_spkImage;
    std::vector<ARRefPoint> m_kRefPoints;
    ARPose m_kPose;
    std::vector<ARBone> m_kVisibleBones;
    bool m_bLinkFailed;
    Wm4::ImagePtr m_spkMarkedImage;
};

typedef Wm4::Pointer<ARKeyFrame> ARKeyFramePtr;

class ARAvatar : public Wm4::Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(ARAvatar);

public:
    // The two views of the head-scale solver.
    enum SpecialPose
    {
        SP_FRONT = 0,  // head facing the camera
        SP_SIDE = 1    // head turned by -pi/2 about Z
    };

    // ARPose::DEFAULT.
    ARAvatar();
    explicit ARAvatar(const ARPose& rkPose);
    // Key frames, head, skin, skin controller and glasses attach are
    // shared; the bone lists are copied.
    ARAvatar(const ARAvatar& rkAvatar);
    ARAvatar& operator=(const ARAvatar& rkAvatar);
    virtual ~ARAvatar();

    // Key frames, in insertion order (a slot may be empty after a load).
    int GetKeyFrameQuantity() const { return (int)m_kKeyFrames.size(); }
    // The key frame in slot i (i in range, slot not empty).
    ARKeyFrame& EditKeyFrame(int i) { return *m_kKeyFrames[i]; }
    std::vector<ARKeyFramePtr>& EditKeyFrames() { return m_kKeyFrames; }
    const std::vector<ARKeyFramePtr>& GetKeyFrames() const { return m_kKeyFrames; }
    // Appends and holds a reference (null is ignored).
    void AddKeyFrame(ARKeyFrame* pkFrame);
    // A new key frame with that pose, not added.
    ARKeyFrame* CreateKeyFrame(const ARPose& rkPose) const;
    // First slot holding it, or -1.
    int GetKeyFrameIndex(ARKeyFramePtr spkFrame) const;
    void ClearKeyFrames(bool bKeepUsedCache);
    // Erases every key frame of type unused and every empty slot, keeping
    // the order of the rest.
    void RemoveUnusedKeyFrames();
    // Key frames whose type is not unused.
    int GetUsedKeyFrameQuantity() const;

    // The used key-frame cache: the key frames whose type is not unused, in
    // key-frame order, as of the last BuildUsedKeyFrameCache (a head model
    // read from a stream has it built). A key frame's visible bones are not
    // stored either: the trackers compute those a key frame lacks.
    void BuildUsedKeyFrameCache();
    void ClearUsedKeyFrameCache() { m_kUsedKeyFrames.clear(); }
    int GetUsedKeyFrameCacheQuantity() const { return (int)m_kUsedKeyFrames.size(); }
    ARKeyFrame& EditUsedKeyFrameCache(int i) { return *m_kUsedKeyFrames[i]; }
    std::vector<ARKeyFramePtr>& EditUsedKeyFramesCache() { return m_kUsedKeyFrames; }

    // The head scene. Set the head, then BuildCache.
    Wm4::Node* GetHead() const { return m_spkHead; }
    void SetHead(Wm4::Node* pkHead) { m_spkHead = pkHead; }

    const ARPose& GetPose() const { return m_kPose; }
    ARPose& EditPose() { return m_kPose; }
    void SetPose(const ARPose& rkPose) { m_kPose = rkPose; }

    // Found by BuildCache.
    Wm4::TriMesh* GetSkin() const { return m_spkSkin; }
    Wm4::SkinController* GetSkinController() const { return m_spkSkinController; }
    const std::vector<ARBone>& GetHeadBones() const { return m_kHeadBones; }
    std::vector<ARBone>& EditHeadBones() { return m_kHeadBones; }
    // The head bones facing the camera in the current frame (filled by the
    // trackers).
    const std::vector<ARBone>& GetVisibleBones() const { return m_kVisibleBones; }
    std::vector<ARBone>& EditVisibleBones() { return m_kVisibleBones; }

    // Clears the cache, updates the head, then walks its children in order:
    // nodes become head bones (all, or those named in the list) until the
    // first triangle mesh, which becomes the skin (its controller 0 the skin
    // controller when it is one); the bones found are configured with the
    // pose's scale and invalid ones are logged and removed. Nothing without
    // a head.
    void BuildCache(const std::vector<std::string>* pkBoneNames = nullptr);
    // Releases the skin and its controller and empties both bone lists.
    void ClearCache();

    // The head bone whose node has that name, or null.
    const ARBone* GetHeadBonesByName(const std::string& rkName) const;
    ARBone* EditHeadBonesByName(const std::string& rkName);

    // Points named after a head bone get that bone's position; the others
    // are erased (order kept).
    void AdjustHeadRefPoints(std::vector<ARRefPoint>& rkPoints) const;

    // FixSkinTree on the head's child 0 when it is a triangle mesh; false
    // without a head.
    bool FixHeadSkinTree();

    // The pose's scale, every head bone, every key frame's pose and, with
    // bAlsoDefault, ARPose::DEFAULT get the scale. A scale with a component
    // that is not a positive finite number is refused (logged, false,
    // nothing changes).
    bool SetScale(const Wm4::Vector3f& rkScale, bool bAlsoDefault);
    void ResetScale(bool bAlsoDefault);

    // Glasses. PrepareGlassesAttach moves the named node of the head to the
    // end of its parent's children and makes its child 0 (a new empty node
    // when it has none) the attach node; false when the name names no node.
    bool PrepareGlassesAttach(const char* acNodeName);
    Wm4::Node* GetGlassesAttach() const { return m_spkGlassesAttach; }
    // Glasses become child 0 of the attach node.
    void AttachGlasses(Wm4::Pointer<Wm4::Spatial> spkGlasses);
    void DetachGlasses();
    bool IsGlassesAttached() const;

    // Texture coordinates of unit 0 of the skin for the shadow layer: the
    // rest-pose vertices projected orthographically along +Y onto the
    // skin's X-Z box, with the vertical offset a, stretch b and pivot c
    // (z' = z - a when b < 0, else (1 + b)(z - a) - b c). Needs the skin,
    // its controller and texture coordinates of unit 0.
    void UpdateShadowTexCoord(float fOffset, float fStretch, float fPivot);

    // The head's per-axis scale and the two views' offsets from the
    // reference points of the front and side key frames (bones named as the
    // points, depth ty), as the minimum-norm least-squares solution of the
    // linear projection equations. Writes the scale and depth to both key
    // frames (and their 2D positions), to every key frame, to the head pose
    // and, with bAlsoDefault, to ARPose::DEFAULT. False, logged, with
    // nothing changed, without a camera or renderer, with fewer than four
    // usable points in all (fewer equations than unknowns), or when the
    // solution is not a positive finite scale.
    bool GlobalHeadScaleFRPLinearSolver(Wm4::Camera* pkCamera, Wm4::Renderer* pkRenderer,
        ARKeyFrame& rkFront, ARKeyFrame& rkSide, float fTy, bool bAlsoDefault);

    virtual Wm4::Object* GetObjectByName(const std::string& rkName) override;
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Wm4::Object*>& rkObjects) override;
    virtual Wm4::Object* GetObjectByID(unsigned int uiID) override;
    // False when a link named an object of another type.
    virtual bool PostLink() override;
    virtual bool PostSave() override;

protected:
    void UpdateBonesScale();

    // Fills the two rows per point of one view (a row-major matrix of 7
    // columns and its right-hand side): the n horizontal rows from iRow on,
    // then the n vertical rows; iColumn is the view's first offset column.
    static void InternalGlobalHeadScaleFRPLinearSolver(const Wm4::Matrix4f& rkM,
        const Wm4::Camera::KParam& rkK, float fTy, const std::vector<ARRefPoint>& rkPoints,
        int iRow, int iColumn, float* afA, float* afB);

    std::vector<ARKeyFramePtr> m_kKeyFrames;
    std::vector<ARKeyFramePtr> m_kUsedKeyFrames;
    Wm4::NodePtr m_spkHead;
    ARPose m_kPose;
    Wm4::TriMeshPtr m_spkSkin;
    Wm4::SkinControllerPtr m_spkSkinController;
    std::vector<ARBone> m_kHeadBones;
    std::vector<ARBone> m_kVisibleBones;
    Wm4::NodePtr m_spkGlassesAttach;
    bool m_bLinkFailed;
};

typedef Wm4::Pointer<ARAvatar> ARAvatarPtr;

WM4_REGISTER_STREAM(ARKeyFrame);
WM4_REGISTER_STREAM(ARAvatar);

}
