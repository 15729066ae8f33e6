# The QEMU-side entry, the call trampoline, and reads and writes of the
# standard streams (diff_read, diff_write). diff_call(fn, regs) loads
# a0..a3 from regs[0..3] and f12..f15 from regs[4..7], calls fn, and stores
# v0, v1, f0, f1 in regs[8..11]. Under o32 the slots are words; under n32
# they are doublewords, and f0 and f1 start at zero, as the translator's
# registers do, so a single result's upper half is comparable.
    .set noreorder
    .set noat
    .text
#if _MIPS_SIM == _ABIN32
    .globl __start
    .ent __start
__start:
    la $sp, runner_stack_top
    jal runner_main
    nop
    move $a0, $v0
    li $v0, 6058
    syscall
    .end __start

    .globl diff_call
    .ent diff_call
diff_call:
    addiu $sp, $sp, -32
    sd $ra, 24($sp)
    sd $s0, 16($sp)
    move $s0, $a1
    move $t9, $a0
    ldc1 $f12, 32($s0)
    ldc1 $f13, 40($s0)
    ldc1 $f14, 48($s0)
    ldc1 $f15, 56($s0)
    dmtc1 $zero, $f0
    dmtc1 $zero, $f1
    ld $a0, 0($s0)
    ld $a1, 8($s0)
    ld $a2, 16($s0)
    jalr $t9
    ld $a3, 24($s0)
    sd $v0, 64($s0)
    sd $v1, 72($s0)
    sdc1 $f0, 80($s0)
    sdc1 $f1, 88($s0)
    ld $ra, 24($sp)
    ld $s0, 16($sp)
    jr $ra
    addiu $sp, $sp, 32
    .end diff_call

    .globl diff_write
    .ent diff_write
diff_write:
    li $v0, 6001
    syscall
    jr $ra
    nop
    .end diff_write

    .globl diff_read
    .ent diff_read
diff_read:
    li $v0, 6000
    syscall
    jr $ra
    nop
    .end diff_read
#else
    .globl __start
    .ent __start
__start:
    la $sp, runner_stack_top
    jal runner_main
    nop
    move $a0, $v0
    li $v0, 4001
    syscall
    .end __start

    .globl diff_call
    .ent diff_call
diff_call:
    addiu $sp, $sp, -32
    sw $ra, 28($sp)
    sw $s0, 24($sp)
    move $s0, $a1
    move $t9, $a0
    lwc1 $f12, 16($s0)
    lwc1 $f13, 20($s0)
    lwc1 $f14, 24($s0)
    lwc1 $f15, 28($s0)
    lw $a0, 0($s0)
    lw $a1, 4($s0)
    lw $a2, 8($s0)
    jalr $t9
    lw $a3, 12($s0)
    sw $v0, 32($s0)
    sw $v1, 36($s0)
    swc1 $f0, 40($s0)
    swc1 $f1, 44($s0)
    lw $ra, 28($sp)
    lw $s0, 24($sp)
    jr $ra
    addiu $sp, $sp, 32
    .end diff_call

    .globl diff_write
    .ent diff_write
diff_write:
    li $v0, 4004
    syscall
    jr $ra
    nop
    .end diff_write

    .globl diff_read
    .ent diff_read
diff_read:
    li $v0, 4003
    syscall
    jr $ra
    nop
    .end diff_read

#endif

    .bss
    .align 4
    .space 65536
runner_stack_top:
