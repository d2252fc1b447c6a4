// Patch trackers: follow image points from a reference image to a work
// image by zero-mean normalised cross-correlation (ZNCC) template matching.
//
// Images are raw interleaved 8-bit buffers, rows in memory order (row 0
// first), width x height pixels of bytesPerPixel bytes. Only one sample per
// pixel is matched: byte 1 of each pixel (green in RGB, BGR, RGBA and BGRA
// order); a one-byte-per-pixel image uses its only byte. Coordinates are in
// pixels of the buffer, x to the right and y down the rows.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "Wm4Vector2.h"

namespace Kx
{

// Template ("patch") and search sizes, per point id or by default, and
// per-point offsets. Sizes and offsets are whole pixel counts stored as
// floats; the matching code truncates them back to ints.
class ZnccConfig
{
public:
    // The maps start empty. The two defaults start at 0 x 0, a size that
    // matches nothing: the owner sets both before the first Execute.
    ZnccConfig();

    void SetDefaultPatchDim(int iWidth, int iHeight);
    void SetDefaultSearchDim(int iWidth, int iHeight);

    // Each inserts an entry for the id; an id that already has an entry in
    // that map keeps its first one.
    void SetCustomPatchDim(int iId, int iWidth, int iHeight);
    void SetCustomSearchDim(int iId, int iWidth, int iHeight);
    void SetCustomOffset(int iId, int iX, int iY);

    // Writes the configuration to standard output.
    void PrintConfig();

    // Patch size of an id (its custom entry, else the default).
    Wm4::Vector2f GetPatchDim(int iId) const;

protected:
    // Search size of an id (its custom entry, else the default); the
    // offset of an id, or false when it has none.
    Wm4::Vector2f GetSearchDim(int iId) const;
    bool GetOffset(int iId, Wm4::Vector2f& rkOffset) const;

    std::map<int, Wm4::Vector2f> m_kCustomPatchDim;
    Wm4::Vector2f m_kDefaultPatchDim;
    std::map<int, Wm4::Vector2f> m_kCustomSearchDim;
    Wm4::Vector2f m_kDefaultSearchDim;
    std::map<int, Wm4::Vector2f> m_kOffsets;
};

// The patch-tracker interface. Owners hold a tracker through this type and
// delete it through it.
class ITrackPatch : public ZnccConfig
{
public:
    virtual void AddStartPoint(int iId, int iX, int iY) = 0;
    virtual void ClearStartPoints() = 0;
    virtual void SetRefImg(unsigned char* aucPixels) = 0;
    virtual void SetWorkImg(unsigned char* aucPixels) = 0;
    virtual void SetDataDimensions(int iWidth, int iHeight,
        int iBytesPerPixel) = 0;

    // Template taken around the given reference positions, searched for
    // around the start points. Not every tracker has it: this one says so
    // on standard output and returns false.
    virtual bool Execute(std::map<int, Wm4::Vector2f>& rkReference);
    // Template and search window around the same start points. This one
    // says it is missing on standard output and returns false.
    virtual bool Execute();

    // Results of the last Execute; the tracker keeps ownership. A tracked
    // id has a score under the same id.
    virtual std::map<int, Wm4::Vector2f>* GetTrackedPoints() = 0;
    virtual const std::map<int, double>& GetScores() = 0;

    virtual void PostPrintPatch(int iCount) = 0;

    virtual ~ITrackPatch();

    // Fills the w x h float matrix with the samples of the rectangle
    // (left, top, w, h) of a buffer of the given width and pixel size. The
    // caller keeps the rectangle inside the buffer.
    static void GetSubRect(const unsigned char* aucPixels, int iWidth,
        int iBytesPerPixel, int iLeft, int iTop, int iW, int iH,
        cv::Mat& rkOut);

protected:
    ITrackPatch() = default;
    ITrackPatch(const ITrackPatch&) = delete;
    ITrackPatch& operator=(const ITrackPatch&) = delete;

    // True when the dimensions describe a buffer the trackers can read.
    static bool ValidDimensions(int iWidth, int iHeight, int iBytesPerPixel);
};

// What both patch trackers keep: the results of the last Execute, the
// image dimensions and the print counter.
class TrackPatchResults : public ITrackPatch
{
public:
    virtual void SetDataDimensions(int iWidth, int iHeight,
        int iBytesPerPixel) override;

    virtual std::map<int, Wm4::Vector2f>* GetTrackedPoints() override;
    virtual const std::map<int, double>& GetScores() override;

    virtual void PostPrintPatch(int iCount) override;

protected:
    TrackPatchResults();

    std::unique_ptr<std::map<int, Wm4::Vector2f>> m_pkTrackedPoints;
    std::map<int, double> m_kScores;
    int m_iWidth, m_iHeight, m_iBytesPerPixel;
    int m_iPrintCounter;
};

// One-level tracker.
class TrackPatch : public TrackPatchResults
{
public:
    TrackPatch();
    virtual ~TrackPatch();

    virtual void AddStartPoint(int iId, int iX, int iY) override;
    virtual void ClearStartPoints() override;
    // Both images are kept by pointer (not owned) and read during Execute.
    virtual void SetRefImg(unsigned char* aucPixels) override;
    virtual void SetWorkImg(unsigned char* aucPixels) override;

    virtual bool Execute(std::map<int, Wm4::Vector2f>& rkReference) override;
    virtual bool Execute() override;

    int GetPrintCounter() const { return m_iPrintCounter; }

    // Score given to a point whose template would leave the image: it is
    // reported at its start point.
    static constexpr double LOST_POINT_SCORE = 0.5;

protected:
    // Matches the pw x ph template of the reference image at (left, top)
    // in the window of the work image centred on (cx, cy) (step 2.5 and
    // following). False when the clamped window is smaller than the
    // template. On success the tracked centre is returned without offset.
    bool MatchAround(int iLeft, int iTop, int iPW, int iPH, int iCX,
        int iCY, int iSW, int iSH, Wm4::Vector2f& rkPoint, double& rdScore);
    // Clears the results of the last Execute; false when there is nothing
    // to match (an image or the dimensions missing).
    bool ClearResults();

    std::unique_ptr<std::map<int, Wm4::Vector2f>> m_pkStartPoints;
    unsigned char* m_aucWorkImg;
    unsigned char* m_aucRefImg;
};

// Three-level coarse-to-fine tracker. Level 0 is the full image, levels 1
// and 2 are halved twice with a 5x5 Gaussian filter.
class TrackPatchPyramid : public TrackPatchResults
{
public:
    enum { LEVEL_QUANTITY = 3 };

    TrackPatchPyramid();
    virtual ~TrackPatchPyramid();

    // Stores start and estimate both as (x / 4, y / 4), in the coordinates
    // of the coarsest level.
    virtual void AddStartPoint(int iId, int iX, int iY) override;
    virtual void ClearStartPoints() override;
    // Each builds its pyramid at once; the buffer may change afterwards.
    virtual void SetRefImg(unsigned char* aucPixels) override;
    virtual void SetWorkImg(unsigned char* aucPixels) override;

    // Not available for the pyramid: returns false.
    virtual bool Execute(std::map<int, Wm4::Vector2f>& rkReference) override;
    // Changes the stored start points and estimates: clear and add the
    // start points again before every call.
    virtual bool Execute() override;

    // Start point and current estimate of an id, in the coordinates of the
    // level being worked on; false for an unknown id.
    bool GetStartPoint(int iId, Wm4::Vector2f& rkStart,
        Wm4::Vector2f& rkEstimate) const;
    // The levels built for the work and reference images (empty before the
    // image is set).
    const std::vector<cv::Mat>& GetWorkPyramid() const { return *m_pkWorkPyramid; }
    const std::vector<cv::Mat>& GetRefPyramid() const { return *m_pkRefPyramid; }

    // One level's match: the template of R centred on the start point is
    // searched for in the window of W centred on the estimate; on success
    // the estimate moves to the centre of the best match and the score is
    // its correlation.
    static bool MatchLevel(const Wm4::Vector2f& rkStart, const cv::Mat& rkR,
        const cv::Mat& rkW, const Wm4::Vector2f& rkPatch,
        const Wm4::Vector2f& rkSearch, Wm4::Vector2f& rkEstimate,
        double& rdScore);

protected:
    typedef std::pair<Wm4::Vector2f, Wm4::Vector2f> StartEstimate;

    void BuildPyramid(const unsigned char* aucPixels,
        std::vector<cv::Mat>& rkPyramid);
    static void ReleasePyramid(std::vector<cv::Mat>& rkPyramid);

    std::unique_ptr<std::map<int, StartEstimate>> m_pkStartPoints;
    std::unique_ptr<std::vector<cv::Mat>> m_pkWorkPyramid;
    std::unique_ptr<std::vector<cv::Mat>> m_pkRefPyramid;
};

// Chooses the patch-tracker kind.
class TrackPatchBuilder
{
public:
    // Fixed underlying type: a builder may hold any int; values outside
    // the list create nothing.
    enum eType : int
    {
        TRACKPATCH_NORMAL = 0,
        TRACKPATCH_PYRAMID = 1
    };

    explicit TrackPatchBuilder(eType eKind = TRACKPATCH_PYRAMID);

    // A new tracker of the kind (the caller owns it), or null for a value
    // outside the enumeration.
    ITrackPatch* Create() const;

    // Next kind (modulo 2), logged at level info.
    void Toggle();

    eType GetType() const { return m_eType; }
    void SetType(eType eKind) { m_eType = eKind; }

    // "Normal patch tracker", "Pyramid patch tracker"; empty for another
    // value.
    static const char* GetName(int iKind);

protected:
    eType m_eType;
};

}
