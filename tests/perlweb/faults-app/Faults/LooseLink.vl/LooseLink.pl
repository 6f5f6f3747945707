# No @IVARS: an action whose name is a typo of sign.
package Faults::LooseLink;
sub sign { return undef }
'Faults::LooseLink';
