# The QEMU side of the random-instruction test: fuzz_call runs the case code at
# fuzz_code from the state at fuzz_state and writes the state it ends in back
# there. A state is 67 slots of eight bytes, big-endian: the general registers,
# hi, lo, the float registers and the float control word. Under o32 a value is
# the low word of its slot, and the 32 float registers are single (FR = 0);
# under n32 (FR = 1) it is the whole slot.
#
# k0 is the trampoline's own, and ra holds the return into it: neither is
# loaded nor stored, and the case code names neither.
    .set noreorder
    .set noat
#if _MIPS_SIM == _ABIN32
#define LREG ld
#define SREG sd
#define FLOAD ldc1
#define FSTORE sdc1
#define SLOT(n) (8 * (n))
#else
#define LREG lw
#define SREG sw
#define FLOAD lwc1
#define FSTORE swc1
#define SLOT(n) (8 * (n) + 4)
#endif
#define WORD(n) (8 * (n) + 4)
#define HI 32
#define LO 33
#define FPR 34
#define FCSR 66
#define CASE_GPRS 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 30
#define FPRS 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31

    .text
    .globl fuzz_call
    .ent fuzz_call
fuzz_call:
    la $k0, fuzz_save
    SREG $ra, SLOT(0)($k0)
    SREG $sp, SLOT(1)($k0)
    SREG $gp, SLOT(2)($k0)
    SREG $fp, SLOT(3)($k0)
    .irp r, 16, 17, 18, 19, 20, 21, 22, 23
    SREG $\r, SLOT(\r - 12)($k0)
    .endr
    la $k0, fuzz_state
    lw $t0, WORD(FCSR)($k0)
    ctc1 $t0, $31
    LREG $t0, SLOT(HI)($k0)
    mthi $t0
    LREG $t0, SLOT(LO)($k0)
    mtlo $t0
    .irp f, FPRS
    FLOAD $f\f, SLOT(FPR + \f)($k0)
    .endr
    .irp r, CASE_GPRS
    LREG $\r, SLOT(\r)($k0)
    .endr
    la $k0, fuzz_code
    jalr $k0
    nop
    la $k0, fuzz_state
    .irp r, CASE_GPRS
    SREG $\r, SLOT(\r)($k0)
    .endr
    mfhi $t0
    SREG $t0, SLOT(HI)($k0)
    mflo $t0
    SREG $t0, SLOT(LO)($k0)
    .irp f, FPRS
    FSTORE $f\f, SLOT(FPR + \f)($k0)
    .endr
    cfc1 $t0, $31
    sw $t0, WORD(FCSR)($k0)
    ctc1 $zero, $31
    la $k0, fuzz_save
    LREG $ra, SLOT(0)($k0)
    LREG $sp, SLOT(1)($k0)
    LREG $gp, SLOT(2)($k0)
    LREG $fp, SLOT(3)($k0)
    .irp r, 16, 17, 18, 19, 20, 21, 22, 23
    LREG $\r, SLOT(\r - 12)($k0)
    .endr
    jr $ra
    nop
    .end fuzz_call

# The case code, rewritten for each case: writable and executable.
    .section .fuzz_code, "awx", @progbits
    .align 4
    .globl fuzz_code
fuzz_code:
    .space 64

    .bss
    .align 3
fuzz_save:
    .space 8 * 12
    .globl fuzz_state
fuzz_state:
    .space 8 * 67
