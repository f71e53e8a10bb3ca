#ifndef QUOLT_MALLOC_ARENAS_H
#define QUOLT_MALLOC_ARENAS_H

#include <stdlib.h>
#include <string.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

/* glibc gives each thread that allocates an arena of its own, up to eight a
 * core, and keeps the top of each. Every recording played starts a new set of
 * player threads, and libmpv's 10 MiB format-probe buffer stays behind in the
 * arena of each: 60 MiB more once a few dozen recordings had played. Two
 * arenas (the UI thread's, and one the other threads share) hold that to about
 * 10 MiB, and a playback is as quick. Called first, before any thread starts;
 * the administrator's own setting stands. */
static inline void quolt_limit_malloc_arenas(void) {
#ifdef __GLIBC__
  const char* tunables = getenv("GLIBC_TUNABLES");
  if (getenv("MALLOC_ARENA_MAX") || (tunables && strstr(tunables, "arena_max"))) return;
  mallopt(M_ARENA_MAX, 2);
#endif
}

#endif
