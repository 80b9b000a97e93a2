/* Calls the CD library the way a game's loader does; the test binds the
   library's routines to native answers. */
#include "libcd_guest.h"

/* RESULTS holds words at RESULTS_ADDRESS, and each RESULT_* index names one word, so tests read
   back what the guest code left there. */
#define RESULTS ((volatile unsigned int*)RESULTS_ADDRESS)

/* Matches the record cd_search_file fills: four position bytes handed straight to Setloc, then a
   size in bytes and a name, six words in all, kept at RESULT_RECORD. */
struct file_record {
  unsigned char position[4];
  unsigned int size;
  char name[16];
};

int cd_read(unsigned int count, void* destination, unsigned int mode);
int cd_control(unsigned int command, const void* parameters, void* result);
void* cd_search_file(struct file_record* record, const char* name);

void ready(unsigned int status, unsigned int result) {
  RESULTS[RESULT_READY_CALLS] += 1;
  RESULTS[RESULT_READY_A0] = status;
  RESULTS[RESULT_READY_A1] = result;
  /* A pause count of 0 never pauses; otherwise from the Nth call on, every call issues command
     0x09 through cd_control. */
  if (RESULTS[RESULT_PAUSE_AT] != 0 && RESULTS[RESULT_READY_CALLS] >= RESULTS[RESULT_PAUSE_AT]) {
    cd_control(0x09, 0, 0);
  }
}

int load_file(const char* name, void* destination, unsigned int mode) {
  struct file_record* record = (struct file_record*)&RESULTS[RESULT_RECORD];
  /* The search's answer is kept as a word; 0 means not found, and then neither Setloc nor a read
     is issued. */
  RESULTS[RESULT_SEARCH] = (unsigned int)cd_search_file(record, name);
  if (RESULTS[RESULT_SEARCH] == 0) return -1;
  RESULTS[RESULT_SETLOC] = cd_control(0x02, record->position, 0);
  /* Rounds the byte size up to whole 2048-byte sectors: 5000 bytes gives (5000 + 2047) / 2048 = 3
     sectors, and a size of 0 reads 0. */
  return cd_read((record->size + 2047) / 2048, destination, mode);
}

unsigned int call(unsigned int (*routine)(unsigned int, unsigned int, unsigned int), unsigned int a1, unsigned int a2,
                  unsigned int a3) {
  return routine(a1, a2, a3);
}
