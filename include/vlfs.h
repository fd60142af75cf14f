/*
 * vlfs.h: the flat interface of baremetal_files.
 *
 * One in-memory file system, filled from a "VLFS32" image and served through
 * functions shaped like the standard I/O streams. Valid C99 and C++.
 *
 * Conventions shared by every function below:
 *  - Paths are zero-terminated byte strings. Backslashes count as "/", empty,
 *    "." and ".." components are resolved lexically, letter case is kept.
 *  - Failures are reported by the result only: null for a handle, 0 for an
 *    element count, -1 for seek, flush, close, remove, rename and end of file,
 *    false for the boolean functions. A null pointer argument gives the
 *    failure value; it never crashes. Only vlfs_remove and vlfs_rename set
 *    errno (ENOENT when the file is missing, EINVAL for a target path with
 *    no component, ENOMEM when memory ran out).
 *  - Running out of memory is a failure like any other: no call lets an
 *    exception out, and the state stays as each call documents for failure.
 *  - Bytes handed in are copied, except by vlfs_mount_image_in_place.
 *  - Limits a caller can meet: a path is stored in an image in at most 239
 *    bytes after normalisation, and a file holds less than 4 GiB. A file over
 *    either limit lives in memory, but every later rebuild of the image
 *    fails (leaving the last good image in place) until it is removed,
 *    renamed to a shorter path or cut below 4 GiB.
 *  - Every committed change (a flush or close of a stream that has written, a
 *    whole-file write, a removal, a rename) rebuilds the image at once, so the
 *    bytes from vlfs_image_data can be saved at any moment.
 *  - Nothing is thread-safe: call the library from one thread at a time.
 */
#ifndef VLFS_H
#define VLFS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A shared build exports these calls and nothing else of the library. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* An open stream. Opaque to callers; allocated by vlfs_fopen, released by
 * vlfs_fclose (or vlfs_freopen). */
typedef struct VLFSFile VLFSFile;

#define VLFS_SEEK_SET 0
#define VLFS_SEEK_CUR 1
#define VLFS_SEEK_END 2
#define VLFS_EOF (-1)

/* ---- mounting and image bytes ---- */

/* Checks the image of `size` bytes at `data` and, when every check passes,
 * replaces the whole mounted state with its files (any earlier mount, its
 * unsaved changes and its virtual files are dropped). The bytes are copied
 * once; the caller may release them at once. Files are served from that
 * copy until they are written (a file whose clusters are not one run, which
 * only other writers produce, is copied on its own). Returns false,
 * changing nothing, for a null pointer, any image the loader rejects, or an
 * image whose mount would allocate more than vlfs_set_mount_limit allows. */
bool vlfs_mount_image(const void* data, uint64_t size);

/* Mounts as vlfs_mount_image does, with the same checks, results and state
 * rules, but without copying: files are served straight from `data`, and
 * vlfs_image_data returns `data` until the first committed change, whose
 * rebuilt image lives in memory of the library's own. The caller keeps the
 * bytes valid and unchanged until the next mount or unmount: an image in
 * flash, linked into the program, or mapped from a file. The library never
 * writes to them. Mounting the same bytes again drops every change since:
 * a factory reset. */
bool vlfs_mount_image_in_place(const void* data, uint64_t size);

/* Bounds what a later mount may allocate for the image's bytes: the copy of
 * the image (none in place) plus the files that must be copied because their
 * clusters are not one run (such a chain may repeat a few clusters into a
 * file of up to 4 GiB), counting every entry copied, also one that a later
 * entry of the same name replaces. A mount over the bound fails as a
 * rejected image does, changing nothing. 0, the default, sets no bound. The
 * map of files (about 100 bytes a file) is not counted. */
void vlfs_set_mount_limit(uint64_t maxBytes);

/* Drops the mounted image, its files and virtual files. Streams still open
 * are detached from their files (see vlfs_fread). Always succeeds. */
void vlfs_unmount(void);

/* True while an image is mounted. */
bool vlfs_is_mounted(void);

/* The current image bytes: right after a mount, the library's copy of the
 * mounted bytes (the caller's own bytes after an in-place mount); after each
 * committed change, the rebuilt image, owned by the library. Null while
 * nothing is mounted. The pointer stays valid until the next committed
 * change, mount or unmount. */
const uint8_t* vlfs_image_data(void);

/* Length in bytes of the image at vlfs_image_data; 0 while nothing is
 * mounted. */
uint64_t vlfs_image_size(void);

/* ---- streams ---- */

/* Opens the file at `path` of the mounted file system. The mode is read as a
 * set of characters, not as a standard I/O mode word:
 *   "r", "+" or "a" anywhere make the stream readable;
 *   "w", "a" or "+" anywhere make it writable and create a missing file;
 *   "w" empties the file at once; "a" only starts the position at the end.
 * So "r+" creates a missing file and "a" can read. A writable open of a
 * virtual file first moves it into the image's files (with its flag word 1),
 * detaching streams that read it as a virtual file. Opening never rebuilds
 * the image. Returns null when nothing is mounted, for a null path or mode,
 * a path with no component, a missing file with a mode that does not write,
 * or when memory runs out. The handle belongs to the caller until
 * vlfs_fclose. */
VLFSFile* vlfs_fopen(const char* path, const char* mode);

/* Closes `handle` when it is not null (its result is discarded and the handle
 * is released either way), then returns vlfs_fopen(path, mode). */
VLFSFile* vlfs_freopen(const char* path, const char* mode, VLFSFile* handle);

/* Flushes `handle` as vlfs_fflush does and releases it, also when the flush
 * fails. Returns the flush's result: 0, or -1 (also for a null handle). */
int vlfs_fclose(VLFSFile* handle);

/* Reads up to `size` x `count` bytes, a pushed-back byte first, and returns
 * the number of whole elements read. A short read, one at or past the end
 * included, sets the end-of-file indicator; a complete one clears it.
 * Returns 0 and changes nothing for a null buffer or handle, a zero size or
 * count, a stream not opened for reading, a stream whose file was removed,
 * renamed away or dropped (a detached stream), or a request whose byte
 * count does not fit in 64 bits (not even end of file is set then). */
uint64_t vlfs_fread(void* buffer, uint64_t size, uint64_t count, VLFSFile* handle);

/* Writes `size` x `count` bytes at the stream's position, growing the file
 * with zero bytes when the position lies past its end, and returns `count`.
 * The bytes are visible at once to every stream on the file but reach the
 * image only at the next flush. Returns 0 and changes nothing under the same
 * conditions as vlfs_fread (with "not opened for writing"), and for a write
 * whose end would pass the longest file there can be. Returns 0 and sets
 * the error indicator, the file unchanged, when memory runs out. */
uint64_t vlfs_fwrite(const void* buffer, uint64_t size, uint64_t count, VLFSFile* handle);

/* Moves the position to `offset` from the start (VLFS_SEEK_SET), the current
 * position (VLFS_SEEK_CUR) or the end (VLFS_SEEK_END); a position past the end
 * is allowed. Clears end of file and drops a pushed-back byte. Returns 0, or
 * -1: without any change for a null or detached handle, and with the error
 * indicator set for another origin or a negative target. */
int vlfs_fseek(VLFSFile* handle, int64_t offset, int origin);

/* The stream's position, or -1 for a null handle. Unlike standard I/O, a
 * pushed-back byte does not move it. */
int64_t vlfs_ftell(VLFSFile* handle);

/* When the stream has written since its last successful flush, rebuilds the
 * image from every file (not only this one). Returns 0 on success or when
 * there was nothing to flush; -1 for a null handle (there is no
 * flush-everything form) or when the rebuild fails (a file over a limit, or
 * memory ran out), which sets the error indicator and keeps the written
 * bytes for a later flush. A detached stream
 * never rebuilds: with unflushed writes it gives -1 and sets the error
 * indicator, since its file is gone. */
int vlfs_fflush(VLFSFile* handle);

/* 1 when the end-of-file indicator is set, else 0 (also for a null handle). */
int vlfs_feof(VLFSFile* handle);

/* 1 when the error indicator is set, else 0 (also for a null handle). */
int vlfs_ferror(VLFSFile* handle);

/* Clears the end-of-file and error indicators; a pushed-back byte stays. */
void vlfs_clearerr(VLFSFile* handle);

/* Reads one byte as vlfs_fread does; returns it (0 to 255) or -1. */
int vlfs_getc(VLFSFile* handle);

/* Stores the low 8 bits of `byte` as the one byte the next read delivers
 * first, replacing any byte already pushed back, and clears end of file. The
 * file and the position are untouched. Returns the stored byte, or -1 for a
 * null handle or a `byte` of -1. */
int vlfs_ungetc(int byte, VLFSFile* handle);

/* ---- whole files ---- */

/* Copies the whole file at `path` (a virtual file before an image file) into
 * a new buffer from malloc, which the caller releases with free. No zero byte
 * is appended. On success stores the buffer and the length and returns true;
 * for an empty file the buffer may be null. Returns false when an output
 * pointer is null (writing neither), and otherwise with null and 0 stored
 * when nothing is mounted, `path` is null, no file is there, or the buffer
 * cannot be allocated. */
bool vlfs_read_entire_file(const char* path, uint8_t** outData, uint64_t* outSize);

/* Creates or replaces the file at `path` with a copy of `size` bytes (`data`
 * may be null when `size` is 0), drops a virtual file of the same path, keeps
 * the flag word of a file it replaces, and rebuilds the image. Returns false
 * when nothing is mounted, `path` is null or has no component, `data` is
 * null with a non-zero size, `size` exceeds what a file can hold, or memory
 * runs out before the file is stored (changing nothing), or the rebuild
 * fails (the new content then stays in memory and reaches the image with
 * the next successful rebuild). Streams open on a replaced file keep it
 * and see the new bytes; streams on a dropped virtual file are detached. */
bool vlfs_write_entire_file(const char* path, const void* data, uint64_t size);

/* Removes the image file at `path` (virtual files are not seen), detaches the
 * streams open on it, and rebuilds the image. Returns 0; -1 with errno
 * ENOENT when there is no such file; -1 without errno when nothing is
 * mounted, `path` is null or the rebuild fails (the file stays removed). */
int vlfs_remove(const char* path);

/* Moves the image file at `oldPath` to `newPath`, replacing a file there in
 * place (its streams stay and see the moved bytes; those on `oldPath` are
 * detached), and rebuilds the image. Paths naming the same file succeed with
 * no change. Returns 0; -1 with errno ENOENT when there is no file at
 * `oldPath`; -1 with errno EINVAL, changing nothing, when `newPath` has no
 * component; -1 without errno when nothing is mounted, a path is null or the
 * rebuild fails (the move stays done). */
int vlfs_rename(const char* oldPath, const char* newPath);

/* ---- virtual files ---- */

/* Registers a run-time file under `path`, with a copy of `size` bytes and the
 * flag word 1, replacing an earlier virtual file there. It hides an image file
 * of the same path from reads and never enters the image unless a writable
 * vlfs_fopen moves it there. Returns false, changing nothing, when nothing is
 * mounted, `path` is null or has no component, `data` is null with a
 * non-zero size, or `size` exceeds what a file can hold. Streams reading an
 * earlier registration under `path` see the new bytes. */
bool vlfs_register_virtual_file(const char* path, const void* data, uint64_t size);

/* Drops every virtual file and detaches the streams reading one. Needs no
 * mount; never fails. */
void vlfs_clear_virtual_files(void);

/* ---- export ---- */

/* Saves the current image bytes (those of vlfs_image_data, without changes
 * not yet flushed, never virtual files) to the host file `hostPath`, a path
 * as the host understands it. On POSIX hosts a regular file is replaced
 * atomically: the bytes go to a temporary file beside it that is synced and
 * renamed over it, so a failed or interrupted save leaves the earlier file
 * whole; a symbolic link stays and the file it points at is replaced, a
 * replaced file keeps its permission bits. Devices and pipes are written in
 * place. Returns false, creating no file, when `hostPath` is null or nothing
 * is mounted, and false when the file cannot be written completely. */
bool vlfs_export_image(const char* hostPath);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VLFS_H */
