/* The smallest driver library: its setup routine names the driver and fills
 * the one slot it has (GetName). Built with kemtiffn_add_driver, it shows that
 * a driver links libkemtiffn and exports only "KemIFSetup". */
#include <string.h>

#include "kemtiffn.h"

static int32_t KEMAPI StubGetName(char *buffer) {
  /* A call into libkemtiffn, so that the link to it is real. */
  const char *name = KemtStatusName(0) != NULL ? "STUB" : "";
  strcpy(buffer, name);
  return 0;
}

int32_t KEMAPI KemIFSetup(uint32_t *driverId, DriverFns *fns) {
  if (driverId != NULL) *driverId = 9001;
  if (fns != NULL) {
    memset(fns, 0, sizeof *fns);
    fns->GetName = StubGetName;
  }
  return 0;
}
