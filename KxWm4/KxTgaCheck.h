// Checks made on a TGA file before FreeImage's reader sees it. That reader
// trusts what the file says about where its parts lie and how long they
// are; on files where that is not so, it reads outside its buffers and takes
// what it finds there for sizes, offsets and run lengths (and has been seen
// to write past its bitmap). These checks refuse such files.
#pragma once

#include <cstddef>

namespace KxWm4
{
namespace TgaCheck
{

// Whether the file holds its whole header: the 18 fixed bytes, the image id
// and the colour map they announce. The reader goes on past a header that
// runs beyond the file and can end on a null bitmap.
bool HeaderFits(const unsigned char* pucData, size_t uiSize);

// Whether the run-length data can be decoded without reading or writing
// outside the reader's buffers: they read through a buffer of (bytes after
// the header) / (rows) bytes, from which each pixel value is taken whole,
// so that buffer must be larger than one pixel value; and every run lies
// within the file and ends within the picture. Files that are not
// run-length coded pass.
bool RunLengthDataFits(const unsigned char* pucData, size_t uiSize);

// Whether the parts a TGA 2.0 file's footer points to lie within the file:
// the footer itself after the header, the extension area before the footer,
// and the postage stamp (a small picture the reader decodes as well) with
// its pixels. Files without the TGA 2.0 signature pass.
bool FooterFits(const unsigned char* pucData, size_t uiSize);

}
}
