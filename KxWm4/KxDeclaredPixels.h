// What the header of an image file with uncompressed pixels declares about
// them, read from the file's bytes before any decoder sees the file: a file
// too short for the pixels its header declares is refused before an image
// of the declared size is allocated and filled from nothing.
#pragma once

#include <cstddef>

namespace KxWm4
{
namespace DeclaredPixels
{

enum FileKind
{
    FK_TGA,   // colour-mapped, true-colour and grey TGA files
    FK_BMP,   // Windows and OS/2 bitmaps
    FK_PNM    // PBM, PGM and PPM files
};

// The file offset at which the uncompressed pixel data that the header
// declares ends, for uncompressed TGA files (image types 1, 2 and 3),
// uncompressed BMP files (no compression, or bit fields) and binary PNM
// files (P4, P5 and P6). 0 when the header declares no such data: another
// image type, compressed or text pixels, or a header this does not read
// (the decoder then judges the file itself). Where the decoders may start
// the pixels at either of two places, the earlier one is taken, so that a
// file they read whole is never refused.
unsigned long long GetPixelsEnd(FileKind eKind, const unsigned char* aucData, size_t uiSize);

}
}
