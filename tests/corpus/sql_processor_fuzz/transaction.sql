start transaction;
insert into T1 (ID, NAME) values (9, 'x');
update T1 set NAME = 'y' where ID > 2;
commit flush