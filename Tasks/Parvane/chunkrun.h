// The run of package chunks that holds one file, read and checked chunk by
// chunk. Plain bytes in and out, so that the fuzz target reads the same code
// as the task.
#pragma once

#include <cstdint>

#include "packageformat.h"

// Reads exactly count bytes into buffer; false when they cannot be had.
struct chunkinput {
    bool (*read)(void* state, void* buffer, uint32_t count);
    void* state;
};

// Takes the next count bytes of the file; false stops the run.
struct chunkoutput {
    bool (*write)(void* state, const unsigned char* bytes, uint32_t count);
    void* state;
};

// Copies the run that starts where in stands, left bytes before the package
// ends, until the output holds at least size bytes (a chunk that crosses
// size is written whole). zlib is null for stored chunks. False for a run
// that is damaged: lengths beyond the package, a compressed chunk that claims
// more than zlib can unpack from its bytes, an empty chunk before size is
// reached, data that does not unpack to exactly its length and CRC.
bool copychunks(const chunkinput& in, uint64_t left, uint64_t size, const zlibfunctions* zlib, const chunkoutput& out);
