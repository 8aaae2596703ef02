/*
 * Builds a folder of TIFF files by running Pillow, ImageMagick and tiffcp as shell commands, then
 * lists what was made. The order matters: the tiffcp step takes its source pictures from Pillow's
 * output, or else converts ImageMagick's source, so it comes after both. One MadeCorpus passes
 * through the steps; a missing tool adds to its missing list and a failed command to its failures,
 * and the work goes on. The final listing looks at the folders, not at the tables, so it shows
 * only files that exist.
 */
#include "support/made_corpus.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/entry_conformance.h"
#include "support/tool_run.h"

namespace kemtest {
namespace {

namespace fs = std::filesystem;

// Files tiffcp makes of a source: name, options, sources ("rgb", "gray",
// "bilevel", "small": the sources of the same names).
struct TiffcpFile {
  // options go to the shell unquoted, so that they split into words. sources holds names separated
  // by one space; tiffcp puts the pages of several sources into one file, in that order.
  const char *name, *options, *sources;
};
constexpr TiffcpFile kTiffcpFiles[] = {
    {"rgb-B.tif", "-B", "rgb"},
    {"rgb-L.tif", "-L", "rgb"},
    {"rgb-none.tif", "-c none", "rgb"},
    {"rgb-B-lzw.tif", "-B -c lzw", "rgb"},
    {"rgb-lzw-predictor.tif", "-c lzw:2", "rgb"},
    {"rgb-packbits.tif", "-c packbits", "rgb"},
    {"rgb-zip.tif", "-c zip", "rgb"},
    {"rgb-B-zip-predictor.tif", "-B -c zip:2", "rgb"},
    {"rgb-jpeg.tif", "-c jpeg -r 16", "rgb"},
    {"rgb-jpeg-rgb.tif", "-c jpeg:r -r 8", "rgb"},
    {"rgb-B-jpeg.tif", "-B -c jpeg -r 32", "rgb"},
    {"rgb-tiles16.tif", "-t -w 16 -l 16", "rgb"},
    {"rgb-B-tiles64x32.tif", "-B -t -w 64 -l 32", "rgb"},
    {"rgb-tiles256-lzw.tif", "-t -w 256 -l 256 -c lzw", "rgb"},
    {"rgb-tiles32-jpeg.tif", "-t -w 32 -l 32 -c jpeg", "rgb"},
    {"rgb-rows1.tif", "-r 1", "rgb"},
    {"rgb-B-rows7-packbits.tif", "-B -r 7 -c packbits", "rgb"},
    {"rgb-rows1000.tif", "-r 1000", "rgb"},
    {"rgb-separate.tif", "-p separate", "rgb"},
    {"rgb-B-separate-lzw-rows5.tif", "-B -p separate -c lzw -r 5", "rgb"},
    {"rgb-separate-tiles32.tif", "-p separate -t -w 32 -l 32", "rgb"},
    {"gray-B-zip.tif", "-B -c zip", "gray"},
    {"gray-jpeg.tif", "-c jpeg -r 16", "gray"},
    {"gray-L-rows3.tif", "-L -r 3", "gray"},
    {"gray-tiles80x16-packbits.tif", "-t -w 80 -l 16 -c packbits", "gray"},
    {"bilevel-g3.tif", "-c g3", "bilevel"},
    {"bilevel-B-g3-2d.tif", "-B -c g3:2d", "bilevel"},
    {"bilevel-g4.tif", "-c g4", "bilevel"},
    {"bilevel-B-g4-tiles64.tif", "-B -t -w 64 -l 64 -c g4", "bilevel"},
    {"bilevel-packbits-rows9.tif", "-c packbits -r 9", "bilevel"},
    {"pages-B-lzw.tif", "-B -c lzw", "rgb gray bilevel small"},
    {"pages-tiles32-zip.tif", "-t -w 32 -l 32 -c zip", "small rgb gray"},
    {"pages-g4.tif", "-c g4", "bilevel bilevel bilevel"},
};

// Files convert makes of its source picture (or of a built-in one):
// name and arguments, with "SRC" for the source.
struct MagickFile {
  const char *name, *arguments;
};
constexpr const char *kBigEndian = "-endian MSB -define tiff:endian=msb";
// ENDIAN stands for kBigEndian, and parentheses are written bare; MakeMagickFiles replaces both,
// and SRC, before the command runs. A row without SRC starts from the built-in picture rose:.
constexpr MagickFile kMagickFiles[] = {
    {"pages-lzw.tif",
     "rose: -resize 160x120 ( +clone -negate ) ( +clone -rotate 90 ) -density 150 -compress LZW"},
    {"pages-msb-jpeg.tif", "rose: ( +clone -flop ) -density 72 -compress JPEG ENDIAN"},
    {"msb.tif", "SRC ENDIAN -compress None"},
    {"msb-zip.tif", "SRC ENDIAN -compress Zip"},
    {"msb-lzw-rows5.tif", "SRC ENDIAN -define tiff:rows-per-strip=5 -compress LZW"},
    {"rle.tif", "SRC -compress RLE"},
    {"jpeg.tif", "SRC -compress JPEG -quality 80"},
    {"group4.tif", "SRC -monochrome -compress Group4"},
    {"fax.tif", "SRC -monochrome -compress Fax"},
    {"bilevel.tif", "SRC -type Bilevel -compress None"},
    {"16bit.tif", "SRC -depth 16"},
    {"16bit-msb-zip.tif", "SRC -depth 16 ENDIAN -compress Zip"},
    {"cmyk.tif", "SRC -colorspace CMYK"},
    {"cmyk-msb-lzw.tif", "SRC -colorspace CMYK ENDIAN -compress LZW"},
    {"palette.tif", "SRC -type Palette"},
    {"gray-zip.tif", "SRC -colorspace Gray -compress Zip"},
    {"tiled64.tif", "SRC -define tiff:tile-geometry=64x64"},
    {"rgba.tif", "SRC -alpha set -channel A -evaluate set 50% +channel"},
    {"float-zip.tif", "SRC -define quantum:format=floating-point -depth 32 -compress Zip"},
};

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  // Goes on after the inserted text: "(" becomes "'('", which holds "(" again, so searching from
  // the same place would never end. from must not be empty.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Runs a command that makes a file; a failure is recorded.
void Make(const std::string &command, const std::string &name, MadeCorpus *corpus) {
  const ToolRun run = RunTool(command);
  if (run.status != 0)
    corpus->failures.push_back(name + ": status " + std::to_string(run.status) + ": " +
                               run.errors.substr(0, 300));
}

void MakePillowFiles(const std::string &dir, MadeCorpus *corpus) {
  // Debian's Python: its python3-pil is Pillow (a python3 first on PATH may not have it).
  const std::string python = "/usr/bin/python3";
  // The import tests the interpreter and Pillow at once: either one missing gives a status other
  // than 0.
  if (RunTool(python + " -c 'import PIL.TiffImagePlugin'").status != 0) {
    corpus->missing.push_back("pillow/*: /usr/bin/python3 with Pillow (python3-pil) is missing");
    return;
  }
  fs::create_directories(dir + "/pillow");
  // One script run makes the whole folder, so a single failure entry stands for all of its files.
  Make(python + " " + ShellQuoted(ConformanceDir() + "/make_pillow_files.py") + " " +
           ShellQuoted(dir + "/pillow"),
       "pillow/*", corpus);
}

void MakeMagickFiles(const std::string &dir, const std::string &convert, MadeCorpus *corpus) {
  fs::create_directories(dir + "/magick");
  const std::string source = ShellQuoted(dir + "/magick/src-rgb.tif");
  // Made first, since the rows with SRC read it. The fixed seed keeps the random plasma picture
  // repeatable, and 203x157 does not divide evenly into 64x64 tiles: 203 is 3 tiles and 11 pixels.
  Make(convert + " -size 203x157 -seed 7 plasma:red-blue -density 150 -compress None " + source,
       "magick/src-rgb.tif", corpus);
  for (const MagickFile &file : kMagickFiles) {
    std::string arguments = Replaced(file.arguments, "SRC", source);
    // Quotes keep the shell from reading a bare parenthesis as a subshell; convert still gets it
    // as a word of its own.
    arguments =
        Replaced(Replaced(Replaced(arguments, "ENDIAN", kBigEndian), "(", "'('"), ")", "')'");
    Make(convert + " " + arguments + " " + ShellQuoted(dir + "/magick/" + file.name),
         std::string("magick/") + file.name, corpus);
  }
}

// tiffcp's sources: Pillow's uncompressed files, else convert's.
std::string TiffcpSource(const std::string &dir, const std::string &convert,
                         const std::string &name, MadeCorpus *corpus) {
  // Looks for the file itself, not for Pillow, so a single source that its script did not make
  // falls back to convert too.
  const std::string pillow = dir + "/pillow/src-" + name + ".tif";
  if (fs::exists(pillow)) return pillow;
  if (convert.empty()) return "";
  static const std::pair<const char *, const char *> kFromMagick[] = {{"rgb", ""},
                                                                      {"gray", "-colorspace Gray"},
                                                                      {"bilevel", "-monochrome"},
                                                                      {"small", "-resize 97x61!"}};
  for (const auto &[source, arguments] : kFromMagick) {
    if (name != source) continue;
    // Lies in dir itself, outside the four folders that MakeCorpus lists, so it does not count as
    // a corpus file.
    const std::string made = dir + "/src-" + name + ".tif";
    Make(convert + " " + ShellQuoted(dir + "/magick/src-rgb.tif") + " " + arguments +
             " -compress None " + ShellQuoted(made),
         made, corpus);
    return made;
  }
  return "";
}

void MakeTiffcpFiles(const std::string &dir, const std::string &convert, MadeCorpus *corpus) {
  const std::string tiffcp = FindProgram("tiffcp");
  if (tiffcp.empty()) {
    corpus->missing.push_back("tiffcp/*: tiffcp (libtiff-tools) is missing");
    return;
  }
  fs::create_directories(dir + "/tiffcp");
  for (const TiffcpFile &file : kTiffcpFiles) {
    std::string inputs;
    std::string names = file.sources;
    // For "rgb gray", start 0 and end 3 give rgb; from start 4 no space is found, so end becomes 8
    // and gives gray; start 9 ends the loop.
    for (size_t start = 0; start < names.size();) {
      size_t end = names.find(' ', start);
      if (end == std::string::npos) end = names.size();
      const std::string source =
          TiffcpSource(dir, convert, names.substr(start, end - start), corpus);
      if (source.empty()) {
        corpus->missing.push_back(std::string("tiffcp/") + file.name +
                                  ": no source picture (Pillow and convert are missing)");
        // A file with one source missing is dropped whole: the emptied inputs make the check after
        // the loop skip the command.
        inputs.clear();
        break;
      }
      inputs += " " + ShellQuoted(source);
      start = end + 1;
    }
    if (inputs.empty()) continue;
    Make(ShellQuoted(tiffcp) + " " + file.options + inputs + " " +
             ShellQuoted(dir + "/tiffcp/" + file.name),
         std::string("tiffcp/") + file.name, corpus);
  }
}

}  // namespace

MadeCorpus MakeCorpus(const std::string &dir) {
  MadeCorpus corpus;
  MakePillowFiles(dir, &corpus);
  // Debian's ImageMagick 6 (package imagemagick) installs /usr/bin/convert;
  // a convert elsewhere on PATH may be some other program of that name.
  std::string convert = access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "";
  // Being executable is not enough: the version text has to name ImageMagick, or convert counts as
  // missing.
  if (!convert.empty() &&
      RunTool(ShellQuoted(convert) + " -version").output.find("ImageMagick") == std::string::npos)
    convert.clear();
  if (convert.empty())
    corpus.missing.push_back("magick/*: ImageMagick's /usr/bin/convert (imagemagick) is missing");
  else
    MakeMagickFiles(dir, ShellQuoted(convert), &corpus);
  // TiffcpSource tests convert for empty, so an absent convert is passed as a plain empty string,
  // without quoting.
  MakeTiffcpFiles(dir, convert.empty() ? "" : ShellQuoted(convert), &corpus);
  MakeEdgeFiles(dir, &corpus);
  // The folder of a missing tool was never made; with the error code the iterator is then empty
  // instead of throwing.
  for (const char *folder : {"pillow", "magick", "tiffcp", "edge"}) {
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(dir + "/" + folder, ignored))
      if (entry.path().extension() == ".tif")
        corpus.files.push_back(std::string(folder) + "/" + entry.path().filename().string());
  }
  // Directory order is unspecified; sorting makes the list the same for the same files.
  std::sort(corpus.files.begin(), corpus.files.end());
  return corpus;
}

}  // namespace kemtest
