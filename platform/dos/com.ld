/* Layout of a DOS .COM image: one segment, loaded at offset 100h after
   the program segment prefix, start-up code at its first byte. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        *(.crt0)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }

    /* The start-up code runs no constructors: there must be none. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run in the DOS program")

    /* Not in the file: cleared by the start-up code. */
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    }
    /* Leave the top of the segment to the stack. */
    ASSERT(__bss_end <= 0xF000, "the DOS program leaves less than 4 KB of stack")

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr .gcc_except_table)
        *(.fini_array .fini_array.* .dtors .dtors.*)
    }
}
