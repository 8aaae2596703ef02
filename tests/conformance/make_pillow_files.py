"""Writes TIFF files with Pillow for the conformance tests, into the folder
given as the only argument: sources for tiffcp (src-*.tif, uncompressed) and
files of Pillow's own (pillow-*.tif). Every image is drawn here.

Run with Debian's Python (/usr/bin/python3), whose python3-pil is Pillow.
"""
import sys
from fractions import Fraction

from PIL import Image, ImageDraw, TiffImagePlugin, TiffTags

out = sys.argv[1]
DPI = (150, 150)


def drawn(mode, size=(203, 157), seed=0):
    """A picture with edges, gradients and text, in mode."""
    img = Image.new("RGB", size, (255, 255, 255))
    draw = ImageDraw.Draw(img)
    w, h = size
    for x in range(w):
        draw.line([(x, 0), (x, h // 3)], fill=((x * 5 + seed) % 256, (x * 2) % 256, 255 - x % 256))
    for k in range(8):
        draw.ellipse([k * 20 + seed % 7, h // 3 + k * 5, k * 20 + 40, h // 3 + 40 + k * 5],
                     outline=(40 * k % 256, 0, 200), width=3)
    draw.rectangle([w // 2, h // 2, w - 10, h - 10], fill=(20, 160, 60))
    draw.text((10, h - 30), "page %d" % seed, fill=(0, 0, 0))
    if mode == "1":
        return img.convert("L").point(lambda v: 255 if v > 128 else 0).convert("1")
    if mode in ("I;16", "I;16B"):
        return img.convert("L").point(lambda v: v * 257, "I").convert(mode)
    if mode == "F":
        return img.convert("F")
    return img.convert(mode)


def save(img, name, **options):
    img.save("%s/%s" % (out, name), dpi=DPI, **options)


# Sources for tiffcp, uncompressed.
save(drawn("RGB"), "src-rgb.tif")
save(drawn("L"), "src-gray.tif")
save(drawn("1"), "src-bilevel.tif")
save(drawn("RGB", (97, 61), 3), "src-rgb-small.tif")

# Pillow's own files: modes and compressions.
for mode in ("1", "L", "P", "RGB", "RGBA", "CMYK", "I;16", "I;16B", "F", "LAB"):
    save(drawn(mode), "pillow-%s.tif" % mode.replace(";", ""))
save(drawn("RGB"), "pillow-adobe-deflate.tif", compression="tiff_adobe_deflate")
save(drawn("1"), "pillow-group4.tif", compression="group4")
save(drawn("RGB"), "pillow-lzw.tif", compression="tiff_lzw")
save(drawn("L"), "pillow-packbits.tif", compression="packbits")
save(drawn("RGB"), "pillow-jpeg.tif", compression="jpeg", quality=80)

# Several pages, written through save_all, in several modes and compressions.
pages = [drawn("RGB", seed=s) for s in range(1, 4)]
pages[0].save("%s/pillow-multi.tif" % out, save_all=True, append_images=pages[1:], dpi=DPI)
pages[0].save("%s/pillow-multi-deflate.tif" % out, save_all=True, append_images=pages[1:],
              compression="tiff_adobe_deflate", dpi=DPI)
mixed = [drawn("L", seed=1), drawn("1", seed=2), drawn("P", seed=3), drawn("CMYK", seed=4)]
mixed[0].save("%s/pillow-multi-mixed.tif" % out, save_all=True, append_images=mixed[1:], dpi=DPI)
fax = [drawn("1", seed=s) for s in range(1, 4)]
fax[0].save("%s/pillow-multi-group4.tif" % out, save_all=True, append_images=fax[1:],
            compression="group4", dpi=DPI)

# Private tags of every type, with one value (in the entry where it fits)
# and with several (out of line).
def custom_tags(through_libtiff=False):
    ifd = TiffImagePlugin.ImageFileDirectory_v2()
    values = {
        TiffTags.BYTE: ([b"\x07"], [bytes([1, 2, 3, 250, 255])]),
        TiffTags.ASCII: (["a"], ["a longer string of text"]),
        TiffTags.SHORT: ([65535], [1, 2, 3, 4, 65535]),
        TiffTags.LONG: ([4294967295], [1, 70000, 4294967295]),
        TiffTags.RATIONAL: ([Fraction(3, 7)], [Fraction(1, 3), Fraction(200, 1)]),
        TiffTags.SIGNED_BYTE: ([-5], [-128, -1, 0, 1, 127]),
        TiffTags.UNDEFINED: ([b"\x00\x01\x02"], [b"undefined bytes \x00\xff"]),
        TiffTags.SIGNED_SHORT: ([-2], [-32768, -1, 0, 32767]),
        TiffTags.SIGNED_LONG: ([-70000], [-2147483648, -1, 2147483647]),
        TiffTags.SIGNED_RATIONAL: ([Fraction(-3, 7)], [Fraction(-1, 3), Fraction(5, 2)]),
        TiffTags.FLOAT: ([0.5], [1.5, -2.25, 3.125]),
        TiffTags.DOUBLE: ([0.1], [1e300, -2.5, 3.0]),
        TiffTags.IFD: ([8], [8, 8]),
        TiffTags.LONG8: ([1], [1, 2 ** 40]),
    }
    tag = 65000
    for kind, (one, several) in values.items():
        for value in (one, several):
            # Pillow's libtiff writer takes no SRATIONAL and no RATIONAL array,
            # nor IFD and LONG8.
            if through_libtiff and (kind in (TiffTags.SIGNED_RATIONAL, TiffTags.IFD, TiffTags.LONG8)
                                    or (kind == TiffTags.RATIONAL and len(value) > 1)):
                tag += 1
                continue
            if kind in (TiffTags.ASCII, TiffTags.BYTE, TiffTags.UNDEFINED):
                ifd[tag] = value[0]
            else:
                ifd[tag] = tuple(value) if len(value) > 1 else value[0]
            ifd.tagtype[tag] = kind
            tag += 1
    return ifd


save(drawn("RGB"), "pillow-custom-tags.tif", tiffinfo=custom_tags())
save(drawn("L"), "pillow-custom-tags-deflate.tif", tiffinfo=custom_tags(through_libtiff=True),
     compression="tiff_adobe_deflate")
# The same tags in a big-endian file (Pillow writes I;16B pictures as "MM").
save(drawn("I;16B"), "pillow-custom-tags-MM.tif", tiffinfo=custom_tags())
