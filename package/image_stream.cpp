#include "package/image_stream.h"

#include <stdlib.h>
#include <string.h>

#include "package/checksum.h"
#include "package/extract_worker.h"
#include "package/file_writer.h"
#include "package/free_space.h"
#include "package/image_check.h"
#include "shell/written_files.h"
#include "unpack/unpacker.h"

namespace {

enum PassState { kPassRunning, kPassAgain, kPassFinished };

/* Offsets into the table are counted from tableOffset; image offsets from
   the image's first byte. */
struct ImageStream {
  ProgressMeter* meter;
  HWND bar;
  char* path;
  uint32_t folderLength;
  uint32_t size;
  uint32_t at; /* image offset of the piece at hand */
  int state, outcome;

  int headerChecked;
  uint32_t tableOffset, dataLimit;
  uint8_t* table;   /* the table's bytes, from tableOffset on */
  uint32_t captured, needed;
  uint32_t walk;    /* the next record the walk reads */
  int walkDone;
  int tableReady;
  uint64_t total;   /* dataLength of every record walked */

  uint32_t record;  /* the record of the next entry to write */
  int writing;      /* an entry's data is being written */
  EntryView entry;
  uint32_t want;    /* image offset of its next data byte */
  uint32_t left;    /* its bytes still to come */
  uint32_t dataCrc;
  uint32_t source;  /* the record last copied from */
  /* the records and buffers behind the fields, so that those are reached
     with short offsets */
  uint8_t header[kImageHeaderSize];
  EntryFile file;
  CrcTable crc;
  char sourcePath[kPathBufferSize];
  uint8_t buffer[kWriteChunkSize];
};

ImageStream storage;
/* Set at run time, so that the code reaches the fields through a register
   instead of one absolute address (and one relocation) for each. */
ImageStream* stream;

void finish(int outcome) {
  ImageStream* t = stream;
  t->outcome = outcome;
  t->state = kPassFinished;
  unpackStop();
}

/* Reads the records whose bytes have been captured; asks for the bytes the
   next one needs. A record that runs past the image ends the walk:
   readEntryRecord finds it again when the writes reach it. */
void walkTable(void) {
  ImageStream* t = stream;
  uint32_t room = t->size - t->tableOffset;
  for (;;) {
    uint32_t w = t->walk, next = w + 4;
    if (room - w < 4) break;
    if (t->captured >= next) {
      uint32_t length = readLe32(t->table + w);
      if (!length || room - w < kEntryFixedSize || length > room - w - kEntryFixedSize) break;
      next = w + kEntryFixedSize + length;
      if (t->captured >= next) {
        t->total += readLe32(t->table + w + kEntryDataLength);
        t->walk = next;
        continue;
      }
    }
    if (next > t->needed) t->needed = next;
    return;
  }
  t->walkDone = 1;
}

/* The table's bytes in the piece p at image offset at: tableLength bytes
   for its checksum, and as many more as the walk needs. */
void tableBytes(const uint8_t* p, uint32_t at, uint32_t count) {
  ImageStream* t = stream;
  uint32_t end = at + count;
  for (;;) {
    uint32_t from = t->tableOffset + t->captured, to = t->tableOffset + t->needed;
    if (from < at) return; /* the table began inside the header: taken from there */
    if (to > end) to = end;
    if (from < to) {
      memcpy(t->table + t->captured, p + (from - at), to - from);
      t->captured += to - from;
    }
    if (t->captured < t->needed) return;
    walkTable();
    if (t->walkDone) return;
    /* a record beyond: room for it, and half as much again */
    uint32_t room = t->size - t->tableOffset, grown = t->needed + t->needed / 2;
    uint8_t* bigger = (uint8_t*)realloc(t->table, grown < room ? grown : room);
    if (!bigger) {
      finish(kExtractDamaged); /* as when the image could not be had */
      return;
    }
    t->table = bigger;
  }
}

/* The table is whole: its checksum, the room on the drive, the meter. */
void tableComplete(void) {
  ImageStream* t = stream;
  t->tableReady = 1;
  if (crcBlock(&t->crc, t->table, readLe32(t->header + kHeaderTableLength), PackageSeed) !=
      readLe32(t->header + kHeaderTableCrc)) {
    finish(kExtractDamaged);
  } else if (t->total && !targetHasRoom(targetFolder, t->total)) {
    t->path[t->folderLength] = '\0';
    finish(kExtractWriteFailed);
  } else {
    /* Unpacking and writing: the image once, every file once; the pieces
       before this one counted already. */
    initProgressMeterFor(t->meter, t->size + t->total, t->bar);
    advance(t->meter, t->at);
    currentMeter = t->meter;
  }
}

/* Data of the entry at hand, from the stream or from an earlier copy. */
void feedEntry(const uint8_t* data, uint32_t count) {
  ImageStream* t = stream;
  t->dataCrc = crcBlock(&t->crc, data, count, t->dataCrc);
  writeEntryData(&t->file, data, count, t->meter);
  t->want += count;
  t->left -= count;
}

void beginEntryData(void) {
  ImageStream* t = stream;
  t->want = t->entry.dataOffset;
  t->left = t->entry.dataLength;
  t->dataCrc = PackageSeed;
  noteNewPath(t->path);
  openEntryFile(&t->file, t->path, t->folderLength);
}

/* 1 when the entry's data passed its checksum and the file has its name
   (or the run ended on a failed write); 0, with nothing of the file left,
   when the data failed. */
int endEntry(void) {
  ImageStream* t = stream;
  t->writing = 0;
  if (t->left || t->dataCrc != t->entry.dataCrc) {
    discardEntryFile(&t->file, 1);
    return 0;
  }
  if (!commitEntryFile(&t->file, t->path)) {
    finish(kExtractWriteFailed);
  } else {
    if (isSetupProgramName(t->entry.name, t->entry.nameLength)) setupWritten = 1;
    t->record = t->entry.next;
  }
  return 1;
}

/* Copies the file of an earlier entry with the same data, checking what
   it reads: that file may have been replaced since by a later entry of the
   same name. 1 when the entry is done with. */
int copyEarlierFile(void) {
  ImageStream* t = stream;
  const EntryView* e = &t->entry;
  EntryView other;
  for (uint32_t r = t->source;; r = other.next) {
    if (r >= t->record) {
      if (!t->source) return 0;
      r = t->source = 0; /* the one last copied from did not match: from the first */
    }
    readEntryRecord(t->table, t->captured, r, &other);
    if (other.dataOffset == e->dataOffset && other.dataLength == e->dataLength &&
        other.dataCrc == e->dataCrc)
      break;
  }
  memcpy(t->sourcePath + t->folderLength, other.name, other.nameLength + 1);
  HANDLE in = CreateFileA(t->sourcePath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (in == INVALID_HANDLE_VALUE) return 0;
  beginEntryData();
  while (t->left) {
    DWORD n = t->left < (uint32_t)kWriteChunkSize ? t->left : (uint32_t)kWriteChunkSize, got;
    if (!ReadFile(in, t->buffer, n, &got, NULL) || got != n) break;
    feedEntry(t->buffer, n);
  }
  CloseHandle(in);
  return endEntry();
}

/* Entries in table order, from the piece p at image offset t->at. */
void writeEntries(const uint8_t* p, uint32_t count) {
  ImageStream* t = stream;
  uint32_t end = t->at + count;
  while (t->state == kPassRunning) {
    if (!t->writing) {
      int found = readEntryRecord(t->table, t->captured, t->record, &t->entry);
      if (found == 0) {
        finish(kExtractDone);
        return;
      }
      /* The name is checked to fit before it is copied behind the folder. */
      if (found < 0 || !verifyEntryPlace(&t->entry, t->folderLength, t->dataLimit)) {
        finish(kExtractDamaged);
        return;
      }
      memcpy(t->path + t->folderLength, t->entry.name, t->entry.nameLength + 1);
      if (t->entry.dataOffset < t->at && t->entry.dataLength) {
        if (!copyEarlierFile()) {
          t->state = kPassAgain; /* the next pass begins with this entry */
          unpackStop();
        }
        continue;
      }
      beginEntryData();
      t->writing = 1;
    }
    if (t->left) {
      if (t->want >= end) return;
      uint32_t n = end - t->want < t->left ? end - t->want : t->left;
      feedEntry(p + (t->want - t->at), n);
      if (t->left) return;
    }
    if (!endEntry()) finish(kExtractDamaged);
  }
}

void takePiece(const uint8_t* p, uint32_t count) {
  ImageStream* t = stream;
  if (t->state != kPassRunning) return;
  if (!t->tableReady) {
    if (t->headerChecked) {
      tableBytes(p, t->at, count);
    } else {
      uint32_t n = kImageHeaderSize - t->at < count ? kImageHeaderSize - t->at : count;
      memcpy(t->header + t->at, p, n);
      if (t->at + n == kImageHeaderSize) {
        if (!verifyHeaderFields(&t->crc, t->header, t->size)) {
          finish(kExtractDamaged);
          return;
        }
        t->headerChecked = 1;
        t->tableOffset = readLe32(t->header + kHeaderTableOffset);
        t->dataLimit = readLe32(t->header + kHeaderDataLimit);
        t->needed = readLe32(t->header + kHeaderTableLength);
        if (t->needed < 4) t->needed = 4;
        if (t->needed > t->size - t->tableOffset) t->needed = t->size - t->tableOffset;
        t->table = (uint8_t*)realloc(NULL, t->needed); /* realloc alone: one import less */
        if (!t->table) {
          finish(kExtractDamaged);
          return;
        }
        /* the table may begin inside the header */
        tableBytes(t->header, 0, kImageHeaderSize);
        tableBytes(p + n, kImageHeaderSize, count - n);
      }
    }
    if (t->state == kPassRunning && t->walkDone) tableComplete();
  }
  if (t->tableReady && t->state == kPassRunning) writeEntries(p, count);
  t->at += count;
}

}  // namespace

int extractPackage(const PayloadView* payload, char* path, uint32_t folderLength, ProgressMeter* meter,
                   HWND bar) {
  ImageStream* t = stream = &storage;
  memset(t, 0, sizeof *t);
  initCrcTable(&t->crc);
  t->meter = meter;
  t->bar = bar;
  t->path = path;
  t->folderLength = folderLength;
  memcpy(t->sourcePath, path, folderLength);
  t->size = payload->unpackedSize;
  t->state = kPassAgain;
  while (t->state == kPassAgain) {
    t->state = kPassRunning;
    t->at = 0;
    /* The engine's reports count only once the table is known and has
       given the meter its total; in a later pass only the writes count. */
    currentMeter = NULL;
    unpackPayloadTo(payload->payload, payload->payload + payload->compressedSize, t->size, takePiece);
    /* The image ended before the entry at hand was whole (or before the
       table was): its bytes are missing, as a damaged payload leaves them. */
    if (t->state == kPassRunning) {
      if (t->writing) discardEntryFile(&t->file, 1);
      t->outcome = kExtractDamaged;
      break;
    }
  }
  unpackReleaseWindow();
  free(t->table);
  if (t->outcome == kExtractDone) finishProgress(meter);
  return t->outcome;
}
