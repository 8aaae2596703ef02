/* Sets of offsets the walk has met: directories (for chains that loop or
 * lead into each other) and strip arrays (checked once however many pages
 * share them). */
#include <stdlib.h>

#include "check.h"

/* Linear probing: returns the slot that holds key, or the empty slot where it belongs. The
   capacity must be a nonzero power of two for the mask to work, and at least one slot must be
   empty or the loop would not end for a key not in the set. */
static size_t SlotOf(const SeenSet *set, uint64_t key) {
  size_t slot = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & (set->capacity - 1);
  while (set->keys[slot] != 0 && set->keys[slot] != key) slot = (slot + 1) & (set->capacity - 1);
  return slot;
}

/* Rehashes into a table twice the size, since slots depend on the capacity; on failure the old set
   stays as it was. */
static int Grow(SeenSet *set) {
  SeenSet grown = {NULL, NULL, set->capacity == 0 ? 64 : set->capacity * 2, 0};
  grown.keys = calloc(grown.capacity, sizeof *grown.keys);
  grown.values = calloc(grown.capacity, sizeof *grown.values);
  if (grown.keys == NULL || grown.values == NULL) {
    FreeSeen(&grown);
    return -1;
  }
  for (size_t i = 0; i < set->capacity; ++i) {
    if (set->keys[i] == 0) continue;
    size_t slot = SlotOf(&grown, set->keys[i]);
    grown.keys[slot] = set->keys[i];
    grown.values[slot] = set->values[i];
    ++grown.count;
  }
  FreeSeen(set);
  *set = grown;
  return 0;
}

int SeenOrAdd(SeenSet *set, uint64_t key, uint64_t value, uint64_t *found) {
  /* Counts the key about to be added: with 64 slots, the 33rd key makes the table grow first. */
  if (2 * (set->count + 1) > set->capacity && Grow(set) != 0) return -1;
  size_t slot = SlotOf(set, key);
  /* A key already met keeps its first value. */
  if (set->keys[slot] != 0) {
    *found = set->values[slot];
    return 1;
  }
  set->keys[slot] = key;
  set->values[slot] = value;
  ++set->count;
  return 0;
}

void FreeSeen(SeenSet *set) {
  free(set->keys);
  free(set->values);
  set->keys = set->values = NULL;
  set->capacity = set->count = 0;
}
