# Fits in the tests run on at most two threads, whatever the machine's cores
# (a test that needs another count passes `threads` itself, or sets and
# restores the option).
options(quadrift.threads = 2)
