# No @IVARS: a binding of a key that nothing sets (a typo of title).
package Faults::LooseShow;
sub title { return 'Title' }
'Faults::LooseShow';
