package Runaway::Main;
'Runaway::Main';
