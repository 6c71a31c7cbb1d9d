/* Controls of the shell tests' stand-in engine (identity_unpacker.cpp). */
#pragma once

#include <stdint.h>

/* Bytes per piece handed to the consumer (default 1 MiB). */
extern uint32_t identityPieceSize;
/* Runs over the payload since the count was last cleared. */
extern int identityRuns;
