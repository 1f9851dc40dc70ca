"""The build's check of the DOS program (platform/dos/check_com.py), held
against small 16-bit objects assembled here: it must pass 386 code, name
every later or floating-point instruction, hold the size budget, and leave
no image behind when the program fails.

Environment: CHECK_COM (the script), AS, OBJDUMP, PYTHON (default: this
interpreter).
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.environ.get("CHECK_COM", "check_com.py")
AS = os.environ.get("AS", "as")
OBJDUMP = os.environ.get("OBJDUMP", "objdump")
PYTHON = os.environ.get("PYTHON", sys.executable)

# Code the program may hold: the 8086 to the 386, in the forms that the
# compiler's 16-bit output uses (operand and address size prefixes).
ALLOWED_386 = """
    cld
    rep stosb
    movzwl %sp, %esp
    calll 1f
1:  retl
    pushl %ebp
    movl 4(%esp), %eax
    movsbw %al, %ax
    imul $10, %cx, %dx
    shld $4, %eax, %edx
    bt $3, %ax
    setne %al
    lss (%bx), %sp
    pushal
    popal
    enter $4, $0
    leave
    inb %dx, %al
    outb %al, $0x80
    int $0x21
    lodsb
    xchg %ax, %bx
    nop
    idivl %ecx
"""

# Instructions of later processors, each as the check names it.
LATER = [
    ("cmove %ax, %bx", "cmove"),         # Pentium Pro: the one that hangs DOSBox
    ("bswap %eax", "bswap"),             # 486
    ("xaddw %ax, %bx", "xadd"),          # 486
    ("cmpxchgw %ax, %bx", "cmpxchg"),    # 486
    ("cpuid", "cpuid"),                  # late 486 / Pentium
    ("rdtsc", "rdtsc"),                  # Pentium
    ("nopw (%bx)", "nop WORD"),          # the long nop, Pentium Pro
    ("ud2", "ud2"),                      # Pentium Pro
    ("fldz", "fldz"),                    # x87: a 386 may have no coprocessor
    ("movd %eax, %mm0", "movd"),         # MMX
]


class CheckComTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def check(self, code, size=100, limit=2048):
        """Assembles code as 16-bit, writes an image of size bytes, runs the
        check; returns (exit status, its output, whether the image is left)."""
        src = os.path.join(self.dir.name, "t.s")
        obj = os.path.join(self.dir.name, "t.o")
        com = os.path.join(self.dir.name, "T.COM")
        with open(src, "w") as f:
            f.write("\t.code16\n\t.text\n" + code + "\n")
        subprocess.run([AS, "--32", src, "-o", obj], check=True)
        with open(com, "wb") as f:
            f.write(bytes(size))
        r = subprocess.run([PYTHON, CHECK, OBJDUMP, obj, com, str(limit)],
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr, os.path.exists(com)

    def test_386_code_passes_and_its_size_is_printed(self):
        status, out, kept = self.check(ALLOWED_386, size=1802)
        self.assertEqual(status, 0, out)
        self.assertIn("1802 bytes", out)
        self.assertTrue(kept)

    def test_each_later_instruction_is_named_and_fails(self):
        for insn, name in LATER:
            with self.subTest(insn=insn):
                status, out, kept = self.check(ALLOWED_386 + "\n\t" + insn)
                self.assertEqual(status, 1, out)
                flagged = [l for l in out.splitlines() if l.startswith("  ")]
                self.assertEqual(len(flagged), 1, out)
                self.assertIn(name, " ".join(flagged[0].split()))
                self.assertFalse(kept, "an image that fails stays behind")

    def test_size_budget_is_inclusive(self):
        for size, want in ((2048, 0), (2049, 1)):
            with self.subTest(size=size):
                status, out, kept = self.check("nop", size=size, limit=2048)
                self.assertEqual(status, want, out)
                self.assertEqual(kept, want == 0)


if __name__ == "__main__":
    unittest.main()
