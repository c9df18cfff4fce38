# gdb pretty-printers for xvbase: DStringW and DString (text, length, capacity), DBitSet (the set
# bits), HRESULT values and the $xvresult() function (severity, facility and code of result codes).
#
# Installed as share/gdb/auto-load/<libdir>/libxvbase.so.<version>-gdb.py, where gdb loads it
# by itself when a program maps libxvbase.so. The printers only read memory: they never call into
# the program, so they work on core files too, and a string or set full of garbage (a variable not
# yet constructed) prints as such instead of failing.

import errno
import re

import gdb
import gdb.printing

SEVERITIES = ("Success", "Warning", "Error", "Failure")
OWN_CODE_FLAG = 0x02000000
FACILITIES = {
    0: "Common",
    1: "Memory subsystem",
    2: "IO subsystem",
    13: "Frame buffer",
    500: "Operating system",
}
OS_FACILITY = 500
# The standard COM-style values that the string classes and COM streams return.
STANDARD_RESULTS = {
    0x00000000: "S_OK",
    0x00000001: "S_FALSE",
    0x80004001: "E_NOTIMPL",
    0x80004003: "E_POINTER",
    0x80004005: "E_FAIL",
    0x8007000E: "E_OUTOFMEMORY",
    0x80070057: "E_INVALIDARG",
    0x8007007A: "HRESULT_INSUFFICIENT_BUFFER",
    0x80030001: "STG_E_INVALIDFUNCTION",
    0x80030009: "STG_E_INVALIDPOINTER",
    0x80030070: "STG_E_MEDIUMFULL",
}
# Fields of a string that is obviously not a constructed one are not followed past this size.
MAX_SANE_CAPACITY = 1 << 31


def element_limit():
    """gdb's `set print elements`: how many characters or bits to show (None: no limit)."""
    limit = gdb.parameter("print elements")
    return None if limit in (None, 0) else int(limit)


def target_is_big_endian():
    return "big endian" in gdb.execute("show endian", to_string=True)


def quote(text, prefix, wide):
    """The text in C's double quotes, with the escapes gdb uses. Units that are no text show as
    escapes: a lone surrogate of a wide text as \\uXXXX, a stray byte of a narrow one as \\xXX
    (decoding keeps them as surrogate code points)."""
    out = [prefix, '"']
    for ch in text:
        code = ord(ch)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif code < 0x20 or code == 0x7F:
            out.append("\\%03o" % code)
        elif 0xD800 <= code <= 0xDFFF:
            out.append("\\u%04x" % code if wide else "\\x%02x" % (code - 0xDC00))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


class StringPrinter:
    """DStringW and DString: the text, then its length and capacity in units."""

    def __init__(self, val, unit_size, prefix):
        self.val = val
        self.unit_size = unit_size
        self.prefix = prefix

    def to_string(self):
        data = int(self.val["m_Data"])
        length = int(self.val["m_Length"])
        capacity = int(self.val["m_Capacity"])
        sizes = "length %d, capacity %d" % (length, capacity)
        if data == 0:
            if length == 0 and capacity == 0:
                return "no buffer"
            return "invalid: no buffer, %s" % sizes
        if length < 0 or capacity <= length or capacity >= MAX_SANE_CAPACITY:
            return "invalid: %s, data 0x%x" % (sizes, data)
        limit = element_limit()
        shown = length if limit is None else min(length, limit)
        try:
            raw = bytes(gdb.selected_inferior().read_memory(data, shown * self.unit_size))
        except gdb.MemoryError:
            return "invalid: %s, data 0x%x not readable" % (sizes, data)
        wide = self.unit_size == 2
        if wide:
            text = raw.decode("utf-16-be" if target_is_big_endian() else "utf-16-le", errors="surrogatepass")
        else:
            text = raw.decode("utf-8", errors="surrogateescape")
        text = quote(text, self.prefix, wide)
        if shown < length:
            text += "..."
        return "%s (%s)" % (text, sizes)


def describe_bits(words, bit_count, limit):
    """The set bits as a list of indices and ranges ("3, 30-34, 100"), at most `limit` items."""
    items = []
    run_start = None
    truncated = False
    for bit in range(bit_count + 1):
        is_set = bit < bit_count and (words[bit // 32] >> (bit % 32)) & 1
        if is_set and run_start is None:
            run_start = bit
        elif not is_set and run_start is not None:
            if limit is not None and len(items) >= limit:
                truncated = True
                break
            last = bit - 1
            items.append(str(run_start) if last == run_start else "%d-%d" % (run_start, last))
            run_start = None
    return ", ".join(items) + (", ..." if truncated else "")


class BitSetPrinter:
    """DBitSet: its size, the number of set bits and which they are."""

    def __init__(self, val):
        self.val = val

    def to_string(self):
        bit_count = int(self.val["m_BitCount"])
        chunks = int(self.val["m_Chunks"])
        if bit_count == 0:
            return "DBitSet of 0 bits" + ("" if chunks == 0 else " (invalid: storage 0x%x)" % chunks)
        if chunks == 0:
            return "DBitSet of %d bits (invalid: no storage)" % bit_count
        word_count = (bit_count + 31) // 32
        try:
            raw = bytes(gdb.selected_inferior().read_memory(chunks, word_count * 4))
        except gdb.MemoryError:
            return "DBitSet of %d bits (storage 0x%x not readable)" % (bit_count, chunks)
        order = "big" if target_is_big_endian() else "little"
        words = [int.from_bytes(raw[i:i + 4], order) for i in range(0, len(raw), 4)]
        set_count = sum(bin(word).count("1") for word in words[:-1])
        tail_bits = bit_count - 32 * (word_count - 1)
        set_count += bin(words[-1] & ((1 << tail_bits) - 1)).count("1")
        summary = "DBitSet of %d bits, %d set" % (bit_count, set_count)
        if set_count == 0:
            return summary
        return "%s: {%s}" % (summary, describe_bits(words, bit_count, element_limit()))


def describe_result(value):
    """A 32-bit result code as severity, facility and code; a standard value by its name."""
    bits = value & 0xFFFFFFFF
    if bits in STANDARD_RESULTS:
        return "0x%08X %s" % (bits, STANDARD_RESULTS[bits])
    facility = (bits >> 16) & 0x1FF
    code = bits & 0xFFFF
    name = FACILITIES.get(facility, "facility %d" % facility)
    text = "0x%08X: %s, %s" % (bits, SEVERITIES[bits >> 30], name)
    if facility in FACILITIES:
        text += " (facility %d)" % facility
    text += ", code %d" % code
    if facility == OS_FACILITY and code in errno.errorcode:
        text += " (%s)" % errno.errorcode[code]
    if bits & 0x3E000000 != OWN_CODE_FLAG:
        text += " [not one of the library's own codes]"
    return text


def result_bits(val):
    """The 32-bit code of a value: itself, or for a failed 64-bit stream result its upper half."""
    number = int(val)
    if val.type.strip_typedefs().sizeof == 8:
        if number >= 0:
            return None
        return (number >> 32) & 0xFFFFFFFF
    return number


class ResultPrinter:
    """A value declared HRESULT: the number decoded."""

    def __init__(self, val):
        self.val = val

    def to_string(self):
        return describe_result(int(self.val))


class XvResultFunction(gdb.Function):
    """$xvresult(CODE): the severity, facility, code and, in a live process, message of a result
code. CODE is any integer: a 32-bit result code, or a 64-bit stream result (a negative one
carries its code in the upper half; a non-negative one is a count, size or position)."""

    def __init__(self):
        super().__init__("xvresult")

    def invoke(self, code):
        bits = result_bits(code)
        if bits is None:
            return "not a failure: %d" % int(code)
        text = describe_result(bits)
        message = self.message(bits)
        return text + (": " + message if message else "")

    @staticmethod
    def message(bits):
        """The library's own text, through FormatError, when there is a process to ask."""
        if gdb.selected_inferior().pid == 0:
            return None
        code = bits - (1 << 32) if bits & 0x80000000 else bits
        try:
            size = abs(int(gdb.parse_and_eval("(int)FormatError(%d, 2, (char*)0, 0)" % code)))
            if size <= 1:
                return None
            buffer = int(gdb.parse_and_eval("(char*)MKallocI(%d, 255)" % size))
            if buffer == 0:
                return None
            try:
                gdb.parse_and_eval("(int)FormatError(%d, 2, (char*)%d, %d)" % (code, buffer, size))
                return bytes(gdb.selected_inferior().read_memory(buffer, size - 1)).decode(
                    "utf-8", errors="backslashreplace")
            finally:
                gdb.parse_and_eval("(void)MKfree((void*)%d)" % buffer)
        except gdb.error:
            return None


class XvbasePrinters(gdb.printing.PrettyPrinter):
    """The library's printers; `disable pretty-printer .*libxvbase xvbase;DStringW` turns one off."""

    class Subprinter(gdb.printing.SubPrettyPrinter):
        def __init__(self, name, matches, make):
            super().__init__(name)
            self.matches = matches
            self.make = make

    def __init__(self):
        super().__init__("xvbase", [])
        tag = lambda name: (lambda val: tag_of(val) == name)
        self.subprinters = [
            self.Subprinter("DStringW", tag("DStringW"), lambda val: StringPrinter(val, 2, "u")),
            self.Subprinter("DString", tag("DString"), lambda val: StringPrinter(val, 1, "")),
            self.Subprinter("DBitSet", tag("DBitSet"), BitSetPrinter),
            # HRESULT is a typedef of a plain 32-bit integer: match the declared name, not the type.
            self.Subprinter("HRESULT", lambda val: val.type.unqualified().name == "HRESULT", ResultPrinter),
        ]

    def __call__(self, val):
        for printer in self.subprinters:
            if printer.enabled and printer.matches(val):
                return printer.make(val)
        return None


def tag_of(val):
    """The class name of a value, through typedefs and const/volatile."""
    return val.type.strip_typedefs().unqualified().tag


def register(objfile=None):
    gdb.printing.register_pretty_printer(objfile, XvbasePrinters(), replace=True)
    XvResultFunction()


register(gdb.current_objfile())
