"""The numbers of include/kemtiffn.h and of TIFF, by name: the one place the package keeps them.

Every other module of the package names these; tests/test_constants.py checks
them against the header.
"""

from collections.abc import Mapping
from enum import IntEnum, IntFlag
from typing import Iterator, Union, overload


class Tag(IntEnum):
    """TIFF tag numbers, named as the library's KemtTagName names them: Tag.ImageWidth == 256."""

    NewSubfileType = 254
    SubfileType = 255
    ImageWidth = 256
    ImageLength = 257
    BitsPerSample = 258
    Compression = 259
    PhotometricInterpretation = 262
    Threshholding = 263
    CellWidth = 264
    CellLength = 265
    FillOrder = 266
    DocumentName = 269
    ImageDescription = 270
    Make = 271
    Model = 272
    StripOffsets = 273
    Orientation = 274
    SamplesPerPixel = 277
    RowsPerStrip = 278
    StripByteCounts = 279
    MinSampleValue = 280
    MaxSampleValue = 281
    XResolution = 282
    YResolution = 283
    PlanarConfiguration = 284
    PageName = 285
    XPosition = 286
    YPosition = 287
    FreeOffsets = 288
    FreeByteCounts = 289
    GrayResponseUnit = 290
    GrayResponseCurve = 291
    T4Options = 292
    T6Options = 293
    ResolutionUnit = 296
    PageNumber = 297
    TransferFunction = 301
    Software = 305
    DateTime = 306
    Artist = 315
    HostComputer = 316
    Predictor = 317
    WhitePoint = 318
    PrimaryChromaticities = 319
    ColorMap = 320
    HalftoneHints = 321
    TileWidth = 322
    TileLength = 323
    TileOffsets = 324
    TileByteCounts = 325
    BadFaxLines = 326
    CleanFaxData = 327
    ConsecutiveBadFaxLines = 328
    SubIFDs = 330
    InkSet = 332
    InkNames = 333
    NumberOfInks = 334
    DotRange = 336
    TargetPrinter = 337
    ExtraSamples = 338
    SampleFormat = 339
    SMinSampleValue = 340
    SMaxSampleValue = 341
    TransferRange = 342
    ClipPath = 343
    XClipPathUnits = 344
    YClipPathUnits = 345
    Indexed = 346
    JPEGTables = 347
    OPIProxy = 351
    JPEGProc = 512
    JPEGInterchangeFormat = 513
    JPEGInterchangeFormatLength = 514
    JPEGRestartInterval = 515
    JPEGLosslessPredictors = 517
    JPEGPointTransforms = 518
    JPEGQTables = 519
    JPEGDCTables = 520
    JPEGACTables = 521
    YCbCrCoefficients = 529
    YCbCrSubSampling = 530
    YCbCrPositioning = 531
    ReferenceBlackWhite = 532
    XMLPacket = 700
    ImageID = 32781
    ImageDepth = 32997
    TileDepth = 32998
    Copyright = 33432
    ExposureTime = 33434
    FNumber = 33437
    ModelPixelScale = 33550
    IPTCNAA = 33723
    ModelTiepoint = 33922
    ModelTransformation = 34264
    Photoshop = 34377
    ExifIFD = 34665
    ICCProfile = 34675
    GeoKeyDirectory = 34735
    GeoDoubleParams = 34736
    GeoAsciiParams = 34737
    ExposureProgram = 34850
    GPSIFD = 34853
    ISOSpeedRatings = 34855
    ExifVersion = 36864
    DateTimeOriginal = 36867
    DateTimeDigitized = 36868
    ComponentsConfiguration = 37121
    ShutterSpeedValue = 37377
    ApertureValue = 37378
    ExposureBiasValue = 37380
    MeteringMode = 37383
    Flash = 37385
    FocalLength = 37386
    MakerNote = 37500
    UserComment = 37510
    ImageSourceData = 37724
    FlashpixVersion = 40960
    ColorSpace = 40961
    PixelXDimension = 40962
    PixelYDimension = 40963
    InteroperabilityIFD = 40965
    ExposureMode = 41986
    WhiteBalance = 41987
    ImageUniqueID = 42016
    LensMake = 42035
    LensModel = 42036
    GDALMetadata = 42112
    GDALNoData = 42113
    DNGVersion = 50706

class Setting(IntEnum):
    """Settings tags of a document (its KemTiffDocTags list)."""

    OpenParam = 1665
    PageOffsets = 2306
    PageEntryCounts = 2307
    ByteOrder = 2308
    Version = 2309
    LoadLimit = 2310
    FormatId = 2311
    OpenMode = 2314
    CreatorCode = 2323
    BaseLocation = 2324
    Environment = 2328
    DriverChoice = 2329
    DurableWrites = 2330
    FileName = 4104
    KeepAsRead = 2331
    ClassicOnly = 2332


class Status(IntEnum):
    """Status codes of the library: 0 for success, the ERR_... values for failures."""

    OK = 0
    ERR_SHORT_READ = -4415
    ERR_WRONG_FORMAT = -4453
    ERR_NO_MEMORY = -4500
    ERR_OUT_OF_RANGE = -4501
    ERR_NO_TAG = -4502
    ERR_WRITE = -4505
    ERR_CLOSE = -4507
    ERR_CREATE = -4508
    ERR_SHORT_WRITE = -4509
    ERR_BAD_HANDLE = -4510
    ERR_ACCESS = -4513
    ERR_NOT_FOUND = -4514
    ERR_OPEN = -4515
    ERR_SEEK = -4517
    ERR_NOT_SUPPORTED = -4518
    ERR_NO_DRIVER = -4519
    ERR_END_OF_DATA = -4522
    ERR_FILE_SYSTEM = -4523
    ERR_DELETE = -4524
    ERR_NOT_RESTORED = -4525
    ERR_LOCKED = -4542
    ERR_SHARING = -4543
    ERR_READ = -4546
    ERR_BUFFER_TOO_SMALL = -4569
    ERR_FORMAT_NOT_LISTED = -4592
    ERR_NO_IMAGE_DATA = -4700


class TagType(IntEnum):
    """Field types of a tag (TagInfo.type).

    NOTUSED to RATIONAL and the 8-byte integers of BigTIFF files (LONG8,
    SLONG8, IFD8) are the types the library's tag model holds. The others
    appear for values left in the file (TagInfo.deferred), as the file stores
    them; inside the model, 6 is TAGORLIST (a tag holding a list).
    """

    NOTUSED = 0
    BYTE = 1
    ASCII = 2
    SHORT = 3
    LONG = 4
    RATIONAL = 5
    SBYTE = 6
    UNDEFINED = 7
    SSHORT = 8
    SLONG = 9
    SRATIONAL = 10
    FLOAT = 11
    DOUBLE = 12
    IFD = 13
    LONG8 = 16
    SLONG8 = 17
    IFD8 = 18
    TAGORLIST = 6  # the same number as SBYTE: only the tag model has it


class TagFlag(IntFlag):
    """Flags of a tag (TagInfo.flags)."""

    WRITE = 1      # belongs in the directory when the page is written
    FROMFILE = 2   # read from a file
    CHANGED = 4    # the value was set
    DEFERRED = 8   # the value is still in the file


class Compression(IntEnum):
    """Values of the Compression tag (259): those the library's tag facts allow."""

    NONE = 1
    CCITTRLE = 2
    CCITT_T4 = 3
    CCITT_T6 = 4
    LZW = 5
    OJPEG = 6
    JPEG = 7
    ADOBE_DEFLATE = 8
    T85 = 9
    T43 = 10
    CCITTRLEW = 32771
    PACKBITS = 32773
    THUNDERSCAN = 32809
    DEFLATE = 32946
    SGILOG = 34676
    SGILOG24 = 34677
    JPEG2000 = 34712
    LERC = 34887
    JPEG_LOSSY = 34892
    LZMA = 34925
    ZSTD = 50000
    WEBP = 50001


class Photometric(IntEnum):
    """Values of the PhotometricInterpretation tag (262): those the library's tag facts allow."""

    MINISWHITE = 0
    MINISBLACK = 1
    RGB = 2
    PALETTE = 3
    MASK = 4
    SEPARATED = 5
    YCBCR = 6
    CIELAB = 8
    ICCLAB = 9
    ITULAB = 10
    CFA = 32803
    LOGL = 32844
    LOGLUV = 32845
    LINEAR_RAW = 34892


class PlanarConfiguration(IntEnum):
    """Values of the PlanarConfiguration tag (284)."""

    CONTIG = 1
    SEPARATE = 2


# Open modes of the settings tag OpenMode: access bits and OPENMODE_... bits.
FILE_ACCESS_READ = 0x00
FILE_ACCESS_READWRITE = 0x02
OPENMODE_CREATE = 0x10000
OPENMODE_NEW = 0x20000

# Page open modes.
MODE_READ = 0
MODE_INSERT = 1
MODE_REPLACE = 2
MODE_RAW = 8
MODE_JPEG_STANDALONE = 16



class FactFlag(IntFlag):
    """What a tag is, in the library's table of tag facts (TagFacts.flags)."""

    BASELINE = 0x1        # a TIFF 6.0 baseline tag
    EXTENSION = 0x2       # a TIFF 6.0 extension tag
    REQUIRED = 0x4        # every page needs it
    STRIPS = 0x8          # needed by a page stored in strips
    TILES = 0x10          # needed by a page stored in tiles
    LOCATES_DATA = 0x20   # its values are offsets or sizes of other bytes of the file
    SUBDIRECTORY = 0x40   # its values are offsets of further directories
    PER_SAMPLE = 0x80     # one value per sample
    PER_STRIP = 0x100     # one value per strip or tile
    PER_LEVEL = 0x200     # count is a multiple (1 or 3) of 2 ** BitsPerSample
    ENUMERATED = 0x400    # every value is one of TagFacts.values
    BITS = 0x800          # every value is a sum of distinct TagFacts.values
    DEFAULT = 0x1000      # an absent tag reads as TagFacts.default


class Dropped(IntFlag):
    """What a page copy left out (Document.copy's result): sub-directory pointers
    whose directories lie outside the file or loop (never for a valid file: its
    sub-directories are copied whole), REPEATED when the source directory repeated a
    tag number (the later entry was copied), MAKERNOTE when a MakerNote was copied
    whose inner offsets may no longer hold."""

    SUBIFDS = 1
    EXIF = 2
    GPS = 4
    OTHER_IFD = 8
    REPEATED = 16
    MAKERNOTE = 32


# The driver function table (DriverFns): its slots, and the one that installs
# a document's file functions; the stamp a file-function table carries.
DRIVER_SLOTS = 23
DRIVER_SET_IO_FNS = 19
IOFNS_STAMP = 2

# ByteOrder setting values.
BYTE_ORDER_II = 0x4949
BYTE_ORDER_MM = 0x4D4D

class TagNames(Mapping[int, str]):
    """Tag numbers to names (TAGS[256] == "ImageWidth"); a name also finds its number.

    Iterating gives the numbers in ascending order; TAGS["ImageWidth"] == 256
    and "ImageWidth" in TAGS work too.
    """

    @overload
    def __getitem__(self, key: int) -> str: ...

    @overload
    def __getitem__(self, key: str) -> int: ...

    def __getitem__(self, key: Union[int, str]) -> Union[str, int]:
        if isinstance(key, str):
            try:
                return int(Tag[key])
            except KeyError:
                raise KeyError(key) from None
        try:
            return Tag(key).name
        except ValueError:
            raise KeyError(key) from None

    def __iter__(self) -> Iterator[int]:
        return iter(sorted(int(tag) for tag in Tag))

    def __len__(self) -> int:
        return len(Tag)

    def __contains__(self, key: object) -> bool:
        try:
            self[key]  # type: ignore[call-overload]
        except (KeyError, TypeError):
            return False
        return True

    def __repr__(self) -> str:
        return f"<kemtiffn.TAGS: {len(self)} tags>"


TAGS = TagNames()


def tag_number(key: Union[int, str]) -> int:
    """The number of a tag given by number or name; KeyError for an unknown name."""
    if isinstance(key, str):
        try:
            return int(Tag[key])
        except KeyError:
            raise KeyError(key) from None
    return key
