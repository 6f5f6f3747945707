package Mistakes::Main;
'Mistakes::Main';
