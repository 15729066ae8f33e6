# Hand-written cases around delay slots; each is int f(int a0, int a1).
    .set noreorder
    .set noat
    .text

# The delay slot of jalr writes the register that holds the target.
    .globl ds_jalr_writes_rs
    .ent ds_jalr_writes_rs
ds_jalr_writes_rs:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    la $t0, ds_leaf_add
    jalr $t0
    move $t0, $zero
    addu $v0, $v0, $t0
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24
    .end ds_jalr_writes_rs


# A branch reads its operands before the delay slot changes them.
    .globl ds_branch_operand
    .ent ds_branch_operand
ds_branch_operand:
    move $v0, $zero
    beq $a0, $a1, 1f
    addiu $a0, $a0, 1
    addiu $v0, $v0, 100
1:  jr $ra
    addu $v0, $v0, $a0
    .end ds_branch_operand

# A likely branch runs its delay slot only when taken.
    .globl ds_likely
    .ent ds_likely
ds_likely:
    move $v0, $zero
    slt $t0, $a0, $a1
    bnel $t0, $zero, 1f
    addiu $v0, $v0, 7
    addiu $v0, $v0, 1000
1:  beqzl $a1, 2f
    addiu $v0, $v0, 30000
2:  jr $ra
    nop
    .end ds_likely


# A loop whose counter is decremented in the delay slot of its back edge.
    .globl ds_loop
    .ent ds_loop
ds_loop:
    andi $t0, $a0, 31
    move $v0, $zero
    beqz $t0, 2f
    nop
1:  addu $v0, $v0, $a1
    bnez $t0, 1b
    addiu $t0, $t0, -1
2:  jr $ra
    nop
    .end ds_loop

# hi and lo from mult and div, read back after other work.
    .globl ds_hilo
    .ent ds_hilo
ds_hilo:
    mult $a0, $a1
    mflo $t0
    mfhi $t1
    multu $a0, $a1
    mfhi $t2
    xor $v0, $t0, $t1
    jr $ra
    xor $v0, $v0, $t2
    .end ds_hilo

    .globl ds_leaf_add
    .ent ds_leaf_add
ds_leaf_add:
    jr $ra
    addu $v0, $a0, $a1
    .end ds_leaf_add

    .section diff_table, "a"
    .align 2
    .word name_jalr, ds_jalr_writes_rs, 14
    .word name_branch, ds_branch_operand, 14
    .word name_likely, ds_likely, 14
    .word name_loop, ds_loop, 14
    .word name_hilo, ds_hilo, 14
    .section .rodata
name_jalr: .asciz "ds_jalr_writes_rs"
name_jr: .asciz "ds_jr_writes_rs"
name_branch: .asciz "ds_branch_operand"
name_likely: .asciz "ds_likely"
name_link: .asciz "ds_link"
name_loop: .asciz "ds_loop"
name_hilo: .asciz "ds_hilo"
