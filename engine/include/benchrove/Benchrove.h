/* The benchmark-automation plug-in interface: the records the engine and an
 * outside benchmark plug-in exchange, the plug-in's one exported entry
 * "brPluginInit", and the engine's client calls over it.
 *
 * A plug-in is a shared library named by the path in the "-benchrove" init
 * string (the text before the first ';', with "%20" standing for a blank; the
 * text after it is handed to the plug-in as its options). It exports
 *   const brFunctionTable* brPluginInit(const char* options,
 *                                       brPluginVersion* version,
 *                                       brClientVersion client);
 * fills in its version (at least 0.6) and answers its table of entry points.
 *
 * Records use their natural C layout; every size field holds the sizeof of
 * its record, and the table's size word says how many bytes of the table the
 * plug-in fills (entries beyond it count as missing).
 *
 * Does: the client loads the plug-in with dlopen, checks its version and its
 *   table, copies the table, and calls each entry through one thin wrapper;
 *   a wrapper called while no plug-in is loaded does nothing, and the first
 *   such call since the last brInit writes "ERROR: BR not initialized." to
 *   the standard error stream.
 * Does not: keep more than one plug-in per process, reload a plug-in after it
 *   answered command 0, or use the table's last two entries.
 */
#ifndef QUILLOMER_BENCHROVE_BENCHROVE_H
#define QUILLOMER_BENCHROVE_BENCHROVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type codes of option values and results. */
enum {
  BR_TYPE_INVALID = 0,
  BR_TYPE_STRING = 1,
  BR_TYPE_INT = 2,
  BR_TYPE_FLOAT = 3,
  BR_TYPE_ENUM = 4,
  BR_TYPE_BOOL = 5
};

/* A value as passed by pointer: text for String and Enum, a 32-bit integer
 * for Int, 0 or 1 for Bool, a double for Float. */
typedef union brValue {
  const char* text;
  int32_t integer;
  int32_t boolean;
  double number;
  uint64_t bits;
} brValue;

/* Makes an option's offer depend on the value of another option. */
typedef struct brOptionDependency {
  uint32_t size; /* sizeof(brOptionDependency) */
  const char* parent; /* null: the option depends on nothing */
  int32_t condition;
  brValue comparison;
  int32_t comparisonType;
} brOptionDependency;

/* One declared option; an Enum option is declared as one record per allowed
 * value, all with the same name. */
typedef struct brOptionRecord {
  uint32_t size; /* sizeof(brOptionRecord) */
  int32_t type;
  const char* name;
  brValue value; /* the value, or for Enum one allowed value */
  brValue value2; /* zero in this engine */
  brValue value3; /* zero in this engine */
  int32_t reserved; /* -1 as initialised */
  brOptionDependency dependency;
} brOptionRecord;

typedef struct brCommandRecord {
  uint32_t size; /* sizeof(brCommandRecord) */
  int32_t code; /* written by the client from the plug-in's answer */
  const char* benchmarkName; /* set by the plug-in for command 6 */
} brCommandRecord;

/* An option value the plug-in wants set; owned by the plug-in. */
typedef struct brOptionValueRecord {
  uint32_t size;
  int32_t type;
  const char* name;
  brValue value;
} brOptionValueRecord;

/* Command codes of brNextCommand. */
enum {
  BR_COMMAND_EXIT = 0,
  BR_COMMAND_RUN = 1,
  BR_COMMAND_DECLARE_OPTIONS = 2,
  BR_COMMAND_REPORT_OPTIONS = 3,
  BR_COMMAND_RECEIVE_OPTIONS = 4,
  BR_COMMAND_DECLARE_BENCHMARKS = 5,
  BR_COMMAND_RUN_BENCHMARK = 6
};

typedef struct brFunctionTable {
  uint32_t size; /* bytes of this table the plug-in fills */
  int (*nextCommand)(brCommandRecord* command);
  brOptionValueRecord* (*nextOptionValue)(void);
  void (*declareOption)(brOptionRecord* option);
  void (*reportOptionValue)(const char* name, int32_t type, const void* value);
  void (*declareBenchmark)(const char* name);
  void (*reportResult)(const char* name, int32_t type, const void* value);
  void (*beginRun)(void);
  void (*frameTime)(double seconds);
  void (*endRun)(void);
  void (*unused10)(void);
  void (*unused11)(void);
} brFunctionTable;

typedef struct brClientVersion {
  int32_t major, minor, revision, build;
} brClientVersion;

typedef struct brPluginVersion {
  int32_t major, minor;
} brPluginVersion;

typedef const brFunctionTable* (*brPluginInitFunction)(const char* options, brPluginVersion* version,
                                                        brClientVersion client);

/* The client. brInit answers 1 when the plug-in was loaded and accepted and
 * fills *version with the client's version (1.0.0.1); on any failure the
 * client is left shut down and it answers 0. brNextCommand answers 0 while
 * no plug-in is loaded, and shuts the client down when the plug-in answers 0. */
int brInit(const char* initString, brClientVersion* version);
int brNextCommand(brCommandRecord* command);
brOptionValueRecord* brNextOptionValue(void);
void brDeclareOption(brOptionRecord* option);
void brReportOptionValue(const char* name, int32_t type, const void* value);
void brDeclareBenchmark(const char* name);
void brReportResult(const char* name, int32_t type, const void* value);
void brBeginRun(void);
void brFrameTime(double seconds);
void brEndRun(void);
void brInitOptionRecord(brOptionRecord* option);
void brInitCommandRecord(brCommandRecord* command);
/* Frees the copies, clears the table and unloads the plug-in. */
void brShutdown(void);

#ifdef __cplusplus
}
#endif

#endif
