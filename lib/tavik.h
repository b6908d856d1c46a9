/* libtavik: what the header of a pixel-run image file (tags SPR and PPR)
 * says, for other programs. The results are the tavik program's own: the
 * same code works them out, and the records are the ones `tavik --jsonl` and
 * `tavik --csv` write.
 *
 * Every function may be called from any number of threads at once: the
 * library holds no state of its own between calls. tavik_examine_bytes does
 * no I/O and allocates nothing.
 */
#ifndef TAVIK_H
#define TAVIK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TAVIK_API
#elif defined(__GNUC__)
#define TAVIK_API __attribute__((visibility("default")))
#else
#define TAVIK_API
#endif

/* The most bytes of a file's start that a result can depend on. */
#define TAVIK_HEAD_SIZE 24
/* A length not known to the caller. */
#define TAVIK_LENGTH_UNKNOWN (-1)

/* As the records' "status" field says it. */
enum tavik_status {
  TAVIK_OK = 0,      /* "ok": the full report */
  TAVIK_MISSING = 1, /* "missing": the file was not read; see reason */
  TAVIK_INVALID = 2, /* "invalid": no picture of either format; see reason */
  TAVIK_ERROR = 3    /* "error": the report ends with an error number */
};

/* One file's result. Text fields point to constant strings that live as
 * long as the library; NULL stands for the record's null. */
typedef struct tavik_result {
  int status;         /* enum tavik_status */
  const char *format; /* "SPR", "PPR", or NULL */
  /* width, height and colors are meaningful only when values_known, and
   * runs only when runs_known, which is never set without values_known:
   * each flag says whether the record holds its fields. */
  int values_known;
  int runs_known;
  int64_t runs;
  uint32_t width;
  uint32_t height;
  uint32_t colors;
  uint32_t error; /* the number of the report's error line; 0 for none */
  int size_known;
  int64_t size;       /* the file's length, where size_known */
  const char *reason; /* why, for "missing" and "invalid": a reason word */
} tavik_result;

/* A refused call (a return other than 0) leaves a non-NULL result with
 * status TAVIK_MISSING and reason "other", never TAVIK_OK, so that a caller
 * who does not check the return never records a file as read. */

/* The result for a file whose first `count` bytes are `head` and whose whole
 * length is `length` bytes, from 0 to INT64_MAX, or TAVIK_LENGTH_UNKNOWN:
 * then the run count is not known, and the bytes given are taken as all the
 * file holds where they are fewer than a header. With a length, `count` is
 * at least TAVIK_HEAD_SIZE, or the whole length where the file is shorter.
 * Returns 0, or -1 for arguments that cannot be a file's (a NULL result,
 * NULL head with bytes, a negative length other than TAVIK_LENGTH_UNKNOWN,
 * more bytes than the length, or fewer than a header of a file that holds
 * more).
 */
TAVIK_API int tavik_examine_bytes(const void *head, size_t count, int64_t length, tavik_result *result);

/* The result for the file at `path`, by the rules of `tavik FILE`: one open,
 * a file that changes while read is never reported as whole, a file held
 * under a lease is waited for. Returns 0; -1 for a NULL argument; -2 for a
 * URL (a name that begins with s3://, https:// or http://, in any case),
 * which the program reads over the network and this call never does: no
 * call of the library opens a connection. A local path so spelled is
 * reached as "./https://...", as it is by the program. */
TAVIK_API int tavik_examine_path(const char *path, tavik_result *result);

/* The `jobs` of tavik_examine_many: 0 asks for the default, the program's
 * own when --jobs is not given; no more than TAVIK_MOST_JOBS are taken. */
#define TAVIK_DEFAULT_JOBS 32
#define TAVIK_MOST_JOBS 256

/* The results for the `count` files at `paths`, in one call: results[i] for
 * paths[i], each exactly as tavik_examine_path gives it. The files are
 * examined as the program examines a list of names: one after another while
 * they come from the cache, and up to `jobs` at once (0 for
 * TAVIK_DEFAULT_JOBS, else 1 to TAVIK_MOST_JOBS) once files are seen to wait
 * on the storage, so that a cold archive is read at its pace. Returns 0 once
 * every result is filled, when every file is let go of. A call that cannot
 * examine every name is refused whole, before any file is opened: -1 for a
 * NULL `paths` or `results` (with a `count`), a NULL name among the paths,
 * or `jobs` out of range; -2 for a URL among them (see tavik_examine_path).
 * The first name refused decides the return. A refused call leaves every
 * result as a refused call leaves one (see above), so that no name of a call
 * that was refused is ever recorded as read. A `count` of 0 fills nothing
 * and returns 0, or -1 for `jobs` out of range. */
TAVIK_API int tavik_examine_many(const char *const *paths, size_t count, unsigned jobs, tavik_result *results);

/* The record of a result under the name `name` (`name_size` bytes, any
 * bytes), as one line of `tavik --jsonl` or one row of `tavik --csv`, without
 * the line end. Writes at most `buffer_size` bytes, the last a NUL, and
 * returns the record's length: a record that did not fit is cut, as
 * snprintf cuts, and the return says how large a buffer it needs. */
TAVIK_API size_t tavik_json_record(const char *name, size_t name_size, const tavik_result *result, char *buffer,
                                   size_t buffer_size);
TAVIK_API size_t tavik_csv_record(const char *name, size_t name_size, const tavik_result *result, char *buffer,
                                  size_t buffer_size);
/* The CSV header row, without the line end. */
TAVIK_API const char *tavik_csv_header(void);

/* The library's version, as "1.0". */
TAVIK_API const char *tavik_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVIK_H */
