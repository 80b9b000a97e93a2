/* Stand-ins for the second and third titles' routines, each at the title's
   own guest address. A program is assembled in noreorder mode into one text
   section from 0x80010000, its pieces in rising address order. */
#define STUB_BASE 0x80010000
/* The call log: a count of words, then the words. */
#define STUB_LOG 0x80180000

#define AT(address) .org (address) - STUB_BASE

/* A routine at `address` that appends its own address and a0 to the log
   and answers its address in v0. */
#define LOGGED(address) \
    AT(address); \
    lui     $t9, ((address) >> 16); \
    j       log_call; \
    ori     $t9, $t9, ((address) & 0xFFFF)

/* A routine at `address` that returns at once. */
#define RETURNS(address) \
    AT(address); \
    jr      $ra; \
    nop

/* A routine at `address` that never returns. */
#define REFUSES(address) \
    AT(address); \
    break

/* The body LOGGED jumps to; place it first, at the base. */
#define LOG_CALL \
log_call: \
    li      $t0, STUB_LOG; \
    lw      $t1, 0($t0); \
    nop; \
    addiu   $t1, $t1, 2; \
    sw      $t1, 0($t0); \
    sll     $t1, $t1, 2; \
    addu    $t1, $t1, $t0; \
    sw      $t9, -4($t1); \
    sw      $a0, 0($t1); \
    jr      $ra; \
    move    $v0, $t9
