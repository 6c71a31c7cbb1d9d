/*
 * free_space.h - whether the target drive can take what the extraction is
 * about to write.
 */
#pragma once

#include <stdint.h>

/* 1 when the drive of folder (a path ending in a backslash), asked through
   the folder or its nearest existing parent, has at least bytes free for
   this user, or when no parent can be asked; 0 when it has fewer. */
int targetHasRoom(const char* folder, uint64_t bytes);
