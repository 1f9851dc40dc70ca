# Start-up of the DOS program (.COM). DOS loads the image at offset 100h
# of one segment with CS = DS = ES = SS and SP near the segment's top, and
# jumps to its first byte.
        .code16
        .section .crt0, "ax"
        .globl  _start
_start:
        cld                             # the compiler's string code assumes DF = 0
        # DOS does not clear memory: zero .bss so the module state starts at 0.
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep stosb
        # The compiled code addresses the stack through ESP: clear its top half.
        movzwl  %sp, %esp
        calll   main                    # 32-bit call, matching the compiled retl
        mov     $0x4c, %ah              # DOS: terminate with the status in AL
        int     $0x21
