# What the printer test shows: each print's result is compared with printers.expected.
set pagination off
set confirm off
break Inspect
run
up
print noBuffer
print emptyWithBuffer
print path
print lone
print narrow
print strayByte
print digits
print bits
print emptyBits
print clearBits
print hr
print ok
print $xvresult(rc)
print $xvresult(osError)
print $xvresult(seekPastEnd)
print $xvresult(0x80070057)
print $xvresult(42)
set print elements 2
print digits
print bits
print *(DStringW*)&lengthPastCapacity
print *(DString*)&unreadable
print narrow.m_Capacity
kill
