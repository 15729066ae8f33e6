# kb_clock(t): clock_gettime(CLOCK_MONOTONIC, t) through the o32 system call.
    .set noreorder
    .text
    .globl kb_clock
    .ent kb_clock
kb_clock:
    move $a1, $a0
    li $a0, 1
    li $v0, 4263
    syscall
    jr $ra
    nop
    .end kb_clock
