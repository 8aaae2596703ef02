/* The part of the Windows SDK's <windows.h> that meets kemtiffn.h: the share
 * modes of CreateFile, defined without guards as the SDK defines them. */
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
