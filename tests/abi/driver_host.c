/* Loads a driver library the way a driver environment does (dlopen, then
 * dlsym of "KemIFSetup") and checks what its setup routine fills in. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "kemtiffn.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s driver.so\n", argv[0]);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "driver_host: %s\n", dlerror());
    return 1;
  }
  DriverSetupFn setup = (DriverSetupFn)dlsym(library, "KemIFSetup");
  uint32_t id = 0;
  DriverFns fns;
  char name[32] = "";
  int ok = setup != NULL && setup(&id, &fns) == 0 && id == 9001 && fns.GetName != NULL &&
           fns.PageOpen == NULL && fns.GetName(name) == 0 && strcmp(name, "STUB") == 0;
  dlclose(library);
  if (!ok) {
    fprintf(stderr, "driver_host: setup of %s gave id %u, name '%s'\n", argv[1], id, name);
    return 1;
  }
  return 0;
}
