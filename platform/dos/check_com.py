#!/usr/bin/env python3
"""Checks a DOS program as built: every instruction of its code exists on
an 80386 (no instruction of a later processor, no floating point), and the
image fits its size budget. Prints the size. When the program fails either
check it lists what is wrong, removes the image (so that no unchecked
program is left to copy to a DOS machine) and exits non-zero.

    check_com.py OBJDUMP ELF COM LIMIT

ELF is the linked program (its code sections are disassembled as 16-bit
code), COM the image made from it, LIMIT the budget in bytes.
"""

import os
import re
import subprocess
import sys

# Mnemonics as objdump prints them in Intel syntax for 16-bit code: a
# 32-bit operand size shows as a "d" suffix (calld, retd, pushd).
I8086 = """
    aaa aad aam aas adc add and call cbw clc cld cli cmc cmp cmpsb cmpsw cwd
    daa das dec div hlt idiv imul in inc int int3 into iret ja jae jb jbe jcxz
    je jg jge jl jle jmp jne jno jnp jns jo jp js lahf lds lea les lodsb lodsw
    loop loope loopne mov movsb movsw mul neg nop not or out pop popf push
    pushf rcl rcr ret retf rol ror sahf sar sbb scasb scasw shl shr stc std
    sti stosb stosw sub test fwait xchg xlat xor cmps lods movs scas stos
"""
I80186 = "bound enter ins insb insw leave outs outsb outsw popa pusha"
I80286 = "arpl clts lar lgdt lidt lldt lmsw lsl ltr sgdt sidt sldt smsw str verr verw"
I80386 = """
    bsf bsr bt btc btr bts cdq cwde jecxz lfs lgs lss movsx movzx shld shrd
    cmpsd insd lodsd movsd outsd scasd stosd iretd popad popfd pushad pushfd
    calld retd retfd pushd popd jmpd leaved enterd loopd looped loopned
    seta setae setb setbe sete setg setge setl setle setne setno setnp setns
    seto setp sets
"""
ALLOWED = set((I8086 + I80186 + I80286 + I80386).split())

# Prefixes stand before the mnemonic they modify.
PREFIXES = set("rep repz repe repnz repne lock cs ds es ss fs gs data16 data32 addr16 addr32".split())

INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t(.*)$")


def mnemonic(text):
    words = text.split()
    for k, word in enumerate(words):
        if word not in PREFIXES:
            # The one-byte nop is the 8086's; the nop with an operand
            # (0F 1F) came with the Pentium Pro.
            if word == "nop" and k + 1 < len(words):
                return "nop " + words[k + 1]
            return word
    return text.strip()


def newer_than_386(listing):
    """The lines of an objdump listing whose instruction is not the 386's."""
    bad = []
    for line in listing.splitlines():
        m = INSTRUCTION.match(line)
        if m and mnemonic(m.group(2)) not in ALLOWED:
            bad.append(f"{m.group(1)}: {m.group(2).strip()}")
    return bad


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    objdump, elf, com, limit = argv[1], argv[2], argv[3], int(argv[4])
    listing = subprocess.run(
        [objdump, "-d", "--no-show-raw-insn", "-M", "i8086,intel", elf],
        check=True, capture_output=True, text=True).stdout
    failed = False
    bad = newer_than_386(listing)
    if bad:
        failed = True
        print(f"{com}: instructions an 80386 does not have:", file=sys.stderr)
        for line in bad:
            print(f"  {line}", file=sys.stderr)
    with open(com, "rb") as f:
        size = len(f.read())
    print(f"{com}: {size} bytes (budget {limit})")
    if size > limit:
        failed = True
        print(f"{com}: {size} bytes is over the budget of {limit}", file=sys.stderr)
    if failed:
        os.remove(com)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
