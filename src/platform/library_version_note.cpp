// The file version of libkemtiffn.so, 1.162, as the version note that the
// driver environment reads from library files on disk (library_version.h).
#include "kemtiffn.h"

KEM_VERSION_NOTE((1u << 16) | 162u, 0u);
