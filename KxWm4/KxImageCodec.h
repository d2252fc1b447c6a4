// Every engine image load and save goes through ImageCodec once the engine
// is started: the engine's own image files ("wmif"/"im" and "kxif") through
// the engine, every other format through FreeImage. A load that fails gives
// the fallback image DEFAUT instead of null.
//
// Engine images handled here are RGB888 (format 0) or RGBA8888 (format 1),
// bytes in red, green, blue (, alpha) order, rows bottom row first.
#pragma once

#include <string>
#include <vector>

#include "Wm4Pointer.h"

struct FIBITMAP;

namespace Wm4
{
class Image;
}

namespace KxWm4
{

class ImageCodec
{
public:
    // Queue Initialize and Terminate with Wm4::Main, once per process.
    static bool RegisterInitialize();
    static bool RegisterTerminate();

    // Installs Load and Save as the engine's image hooks and makes DEFAUT.
    static void Initialize();
    // Puts the engine's native hooks back and releases DEFAUT.
    static void Terminate();

    // The image of the file; DEFAUT (after a fatal log) when it cannot be
    // loaded. With bAbsolute the path is opened as given; otherwise it is
    // looked up in the engine's search folders, and a name without
    // extension is tried with every readable extension.
    static Wm4::Image* Load(const std::string& rkPath, bool bAbsolute);
    // Writes the image in the format of the path's extension.
    static bool Save(Wm4::Image* pkImage, const std::string& rkPath);

    // Every page of a multi-page file (opened as given). Pages that cannot
    // be converted give null entries. The caller owns the images.
    static std::vector<Wm4::Image*> LoadSet(const std::string& rkPath, bool bAbsolute);
    // Writes the images as the pages of one file.
    static bool SaveSet(const std::vector<Wm4::Image*>& rkImages, const std::string& rkPath);

    // Comma-separated extension lists: the engine's own formats first, then
    // FreeImage's in its order.
    static std::string GetSupportedReadingFormats();
    static std::string GetSupportedWritingFormats();
    // "a,b" gives "*.a *.b"; an empty list stays empty.
    static std::string ConvertFormatsToFilters(const std::string& rkList);

    // The file a load of this name would open: with an extension, the name
    // through the search folders; without, the first readable extension
    // that exists. Null when none. The text stays valid until the next
    // call.
    static const char* GetExistingAbsoluteFileName(const std::string& rkPath);

    // Whether anything besides the codec holds DEFAUT, and how many do.
    static bool IsDefaultImageInUsed();
    static int GetDefaultImageReferences();

    // The fallback image: 8 x 8 RGB888 named "DefaultImageWhenLoadFailed".
    static Wm4::Pointer<Wm4::Image> DEFAUT;

protected:
    // The image of the file, or null with the reason logged.
    static Wm4::Image* InternalLoad(const std::string& rkPath, bool bAbsolute);

    // A new engine image named rkName from a FreeImage bitmap (RGB888 or
    // RGBA8888; palette images are expanded), or null, with the reason
    // logged naming rkFile, for a bitmap this codec does not convert.
    static Wm4::Image* ConvertBitmap(FIBITMAP* pkBitmap, const std::string& rkName,
        const std::string& rkFile);

private:
    // InternalLoad; with bReportMissing false a file that cannot be found
    // or read is not logged (Load says so itself, once).
    static Wm4::Image* LoadFile(const std::string& rkPath, bool bAbsolute, bool bReportMissing);
    // The FreeImage load of one file.
    static Wm4::Image* FreeImageLoad(const std::string& rkFile, bool bReportMissing);

    static bool ms_bInitializeRegistered;
    static bool ms_bTerminateRegistered;
};

}

// Every module that includes this header queues the codec's start and stop
// with the engine (only the first call of each does anything).
namespace
{
[[maybe_unused]] const bool gs_bKxImageCodecInitializeRegistered =
    KxWm4::ImageCodec::RegisterInitialize();
[[maybe_unused]] const bool gs_bKxImageCodecTerminateRegistered =
    KxWm4::ImageCodec::RegisterTerminate();
}
