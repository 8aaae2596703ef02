/* kemtiffn.h included after <windows.h> (a stub of its share modes when
 * KEMTIFFN_TEST_WINDOWS is defined), and alone. Compiled with warnings as
 * errors: a redefined macro fails the build. Beside <windows.h> the SDK's
 * share modes stay what CreateFile expects, and the library's share bits are
 * the KEMT_ names; alone, both names give the library's bits. */
#ifdef KEMTIFFN_TEST_WINDOWS
#include <windows.h>
#endif
#include "kemtiffn.h"

_Static_assert(KEM_FILE_SHARE_READ == 0x20u, "the library's read sharing");
_Static_assert(KEM_FILE_SHARE_WRITE == 0x30u, "the library's write sharing");
#ifdef KEMTIFFN_TEST_WINDOWS
_Static_assert(FILE_SHARE_READ == 0x00000001, "the SDK's value is kept");
_Static_assert(FILE_SHARE_WRITE == 0x00000002, "the SDK's value is kept");
#else
_Static_assert(FILE_SHARE_READ == KEM_FILE_SHARE_READ, "the library's name");
_Static_assert(FILE_SHARE_WRITE == KEM_FILE_SHARE_WRITE, "the library's name");
#endif

int main(void) { return 0; }
