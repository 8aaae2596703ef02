// A corpus of TIFF files made at test time by current tools, in a temporary
// folder (never committed): tiffcp (byte orders, tiles of several sizes,
// rows per strip, separate planes, every compression it writes), ImageMagick's
// convert (several pages, big-endian, compressions, 16 bits, CMYK, palette,
// tiles, alpha, floating point), Pillow (tests/conformance/make_pillow_files.py:
// modes, compressions, save_all, private tags of every type) and a few pages
// made by hand (edge_corpus.cpp). Every image is drawn by the tools
// themselves; nothing is downloaded.
#pragma once

#include <string>
#include <vector>

namespace kemtest {

struct MadeCorpus {
  std::vector<std::string> files;     // made, relative to the folder: "tiffcp/rgb-lzw.tif"
  std::vector<std::string> missing;   // what was not made for a missing tool, and why
  std::vector<std::string> failures;  // commands that failed (with their message)
};

// Makes the corpus in dir (an existing, empty folder).
MadeCorpus MakeCorpus(const std::string &dir);

// Its hand-made part, in dir/edge: pages whose entries sit at the edges of
// what writers do (unterminated ASCII, LONG resolutions, signed, floating
// and unknown types in the entry, values past the end of the file, ...), in
// both byte orders.
void MakeEdgeFiles(const std::string &dir, MadeCorpus *corpus);

}  // namespace kemtest
