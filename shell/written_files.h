/*
 * written_files.h - what an installer packed with cleanup wrote, so that it
 * can remove exactly that once Setup.exe is done: the files and folders
 * this run created, never one that was there before.
 */
#pragma once

/* Called for each entry's full path before it is written. When the run
   cleans up, notes the file and each of its folders, from the target folder
   down, that does not exist yet; otherwise does nothing. path is changed
   while the folders are looked at, and restored. */
void noteNewPath(char* path);

/* Removes what noteNewPath noted, newest first, so a folder goes after what
   it held, and last the target folder when start-up made it. A folder that
   is not empty (Setup.exe put something there) is left; a file that cannot
   be deleted yet (still in use) is tried again a few times, briefly, then
   left. */
void removeNewPaths(void);

/* Empties the list, as at the start of a process (for the native tests,
   which run many installers in one). */
void forgetNewPaths(void);
