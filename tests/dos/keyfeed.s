# KEYFEED.COM: a resident helper of the DOSBox test, never shipped.
#
# Bytes that arrive on COM2 become key presses: each byte is put into the
# BIOS keyboard buffer as a character code; a 00 byte makes the byte after
# it the scan code of an extended key (00 3B is F1). Standard input stays
# on the console, so the program under test sees these keys through DOS as
# typed keys, at the moment the test's peer sends them. COM2 is polled on
# each timer tick (int 1Ch, 18.2 times a second).
#
# At install it also raises DTR and RTS on COM1: the program's first step
# then takes them down, which tells the peer that the step has sampled
# DSR and CTS.

        .code16
        .text
        .globl  _start

        .set    COM1_MCR, 0x3FC         # modem control: bit 0 DTR, bit 1 RTS
        .set    COM2_RBR, 0x2F8         # receive buffer
        .set    COM2_FCR, 0x2FA         # FIFO control
        .set    COM2_LSR, 0x2FD         # line status: bit 0 a byte is ready
        .set    LSR_DR, 0x01
        .set    FCR_FIFO_ON, 0x07       # FIFO on, both FIFOs cleared: bytes wait between ticks
        .set    MCR_DTR_RTS, 0x03

        .set    BDA_SEG, 0x40           # BIOS data area
        .set    KB_HEAD, 0x1A           # offset of the next key to read
        .set    KB_TAIL, 0x1C           # offset of the next free slot
        .set    KB_START, 0x80          # word: buffer start offset
        .set    KB_END, 0x82            # word: buffer end offset (one past)

_start:
        jmp     install

old_tick:
        .word   0, 0                    # previous int 1Ch vector: offset, segment
extended:
        .byte   0                       # 1 after a 00 byte: the next is a scan code

# Timer tick: move every waiting COM2 byte into the keyboard buffer.
tick:
        pushw   %ax
        pushw   %bx
        pushw   %dx
        pushw   %es
        movw    $BDA_SEG, %ax
        movw    %ax, %es
next_byte:
        movw    $COM2_LSR, %dx
        inb     %dx, %al
        testb   $LSR_DR, %al
        jz      done
        movw    $COM2_RBR, %dx
        inb     %dx, %al
        cmpb    $0, %cs:extended
        jne     scan_code
        testb   %al, %al
        jz      prefix
        xorb    %ah, %ah                # character code, scan code 0
        call    put_key
        jmp     next_byte
prefix:
        movb    $1, %cs:extended
        jmp     next_byte
scan_code:
        movb    $0, %cs:extended
        movb    %al, %ah                # scan code, character code 0
        xorb    %al, %al
        call    put_key
        jmp     next_byte
done:
        popw    %es
        popw    %dx
        popw    %bx
        popw    %ax
        ljmp    *%cs:old_tick

# Appends the key in AX at the tail of the buffer (ES = BIOS data area);
# a full buffer drops it, as the BIOS does.
put_key:
        movw    %es:KB_TAIL, %bx
        movw    %bx, %dx
        addw    $2, %dx
        cmpw    %es:KB_END, %dx
        jb      1f
        movw    %es:KB_START, %dx
1:      cmpw    %es:KB_HEAD, %dx
        je      2f
        movw    %ax, %es:(%bx)
        movw    %dx, %es:KB_TAIL
2:      ret

# Everything from here on is freed when the program stays resident.
install:
        movw    $COM2_FCR, %dx
        movb    $FCR_FIFO_ON, %al
        outb    %al, %dx
        movw    $COM1_MCR, %dx
        movb    $MCR_DTR_RTS, %al
        outb    %al, %dx

        movw    $0x351C, %ax            # DOS: get the int 1Ch vector into ES:BX
        int     $0x21
        movw    %bx, old_tick
        movw    %es, old_tick + 2
        movw    $0x251C, %ax            # DOS: set the int 1Ch vector to DS:DX
        movw    $tick, %dx
        int     $0x21

        # DOS: stay resident with DX paragraphs, counted from the program
        # segment prefix (100h bytes) up to install.
        movw    $((install - _start + 0x100 + 15) >> 4), %dx
        movw    $0x3100, %ax
        int     $0x21
