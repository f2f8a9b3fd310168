// Fails at once.
'FAIL: this script always fails';
