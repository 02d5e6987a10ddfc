#pragma once
// The reserved words of the SQL dialect, in their fixed order. A bare word of a statement that
// matches one (ignoring case) is a keyword and can name no table or column; such names are
// written in square brackets or backticks.

// X(enumerator, text) for every word, in order.
#define VOV_RESERVED_WORDS(X) \
  X(Absolute, "ABSOLUTE") X(Action, "ACTION") X(Add, "ADD") X(All, "ALL") \
  X(Allocate, "ALLOCATE") X(Alter, "ALTER") X(And, "AND") X(Any, "ANY") X(Are, "ARE") \
  X(As, "AS") X(Asc, "ASC") X(Assertion, "ASSERTION") X(At, "AT") \
  X(Authorization, "AUTHORIZATION") X(Avg, "AVG") X(Begin, "BEGIN") X(Between, "BETWEEN") \
  X(Bit, "BIT") X(BitLength, "BIT_LENGTH") X(Both, "BOTH") X(By, "BY") X(Cascade, "CASCADE") \
  X(Cascaded, "CASCADED") X(Case, "CASE") X(Cast, "CAST") X(Catalog, "CATALOG") X(Char, "CHAR") \
  X(Character, "CHARACTER") X(CharLength, "CHAR_LENGTH") X(CharacterLength, "CHARACTER_LENGTH") \
  X(Check, "CHECK") X(Close, "CLOSE") X(Coalesce, "COALESCE") X(Collate, "COLLATE") \
  X(Collation, "COLLATION") X(Column, "COLUMN") X(Commit, "COMMIT") X(Connect, "CONNECT") \
  X(Connection, "CONNECTION") X(Constraint, "CONSTRAINT") X(Constraints, "CONSTRAINTS") \
  X(Continue, "CONTINUE") X(Convert, "CONVERT") X(Corresponding, "CORRESPONDING") \
  X(Count, "COUNT") X(Create, "CREATE") X(Cross, "CROSS") X(Current, "CURRENT") \
  X(CurrentDate, "CURRENT_DATE") X(CurrentTime, "CURRENT_TIME") \
  X(CurrentTimestamp, "CURRENT_TIMESTAMP") X(CurrentUser, "CURRENT_USER") X(Cursor, "CURSOR") \
  X(Date, "DATE") X(Day, "DAY") X(Deallocate, "DEALLOCATE") X(Dec, "DEC") X(Decimal, "DECIMAL") \
  X(Declare, "DECLARE") X(Default, "DEFAULT") X(Deferrable, "DEFERRABLE") \
  X(Deferred, "DEFERRED") X(Delete, "DELETE") X(Desc, "DESC") X(Describe, "DESCRIBE") \
  X(Descriptor, "DESCRIPTOR") X(Diagnostics, "DIAGNOSTICS") X(Disconnect, "DISCONNECT") \
  X(Distinct, "DISTINCT") X(Domain, "DOMAIN") X(Double, "DOUBLE") X(Drop, "DROP") \
  X(Else, "ELSE") X(End, "END") X(EndExec, "END-EXEC") X(Escape, "ESCAPE") X(Except, "EXCEPT") \
  X(Exception, "EXCEPTION") X(Exec, "EXEC") X(Execute, "EXECUTE") X(Exists, "EXISTS") \
  X(External, "EXTERNAL") X(Extract, "EXTRACT") X(False, "FALSE") X(Fetch, "FETCH") \
  X(First, "FIRST") X(Float, "FLOAT") X(For, "FOR") X(Foreign, "FOREIGN") X(Found, "FOUND") \
  X(From, "FROM") X(Full, "FULL") X(Get, "GET") X(Global, "GLOBAL") X(Go, "GO") X(Goto, "GOTO") \
  X(Grant, "GRANT") X(Group, "GROUP") X(Having, "HAVING") X(Hour, "HOUR") \
  X(Identity, "IDENTITY") X(Immediate, "IMMEDIATE") X(In, "IN") X(Indicator, "INDICATOR") \
  X(Initially, "INITIALLY") X(Inner, "INNER") X(Input, "INPUT") X(Insensitive, "INSENSITIVE") \
  X(Insert, "INSERT") X(Int, "INT") X(Integer, "INTEGER") X(Intersect, "INTERSECT") \
  X(Interval, "INTERVAL") X(Into, "INTO") X(Is, "IS") X(Isolation, "ISOLATION") X(Join, "JOIN") \
  X(Key, "KEY") X(Language, "LANGUAGE") X(Last, "LAST") X(Leading, "LEADING") X(Left, "LEFT") \
  X(Level, "LEVEL") X(Like, "LIKE") X(Local, "LOCAL") X(Lower, "LOWER") X(Match, "MATCH") \
  X(Max, "MAX") X(Memory, "MEMORY") X(Min, "MIN") X(Minus, "MINUS") X(Minute, "MINUTE") \
  X(Module, "MODULE") X(Month, "MONTH") X(Names, "NAMES") X(National, "NATIONAL") \
  X(Natural, "NATURAL") X(Nchar, "NCHAR") X(Next, "NEXT") X(No, "NO") X(Not, "NOT") \
  X(Null, "NULL") X(Nullif, "NULLIF") X(Numeric, "NUMERIC") X(OctetLength, "OCTET_LENGTH") \
  X(Of, "OF") X(On, "ON") X(Only, "ONLY") X(Open, "OPEN") X(Option, "OPTION") X(Or, "OR") \
  X(Order, "ORDER") X(Outer, "OUTER") X(Output, "OUTPUT") X(Overlaps, "OVERLAPS") X(Pad, "PAD") \
  X(Partial, "PARTIAL") X(Position, "POSITION") X(Precision, "PRECISION") X(Prepare, "PREPARE") \
  X(Preserve, "PRESERVE") X(Primary, "PRIMARY") X(Prior, "PRIOR") X(Privileges, "PRIVILEGES") \
  X(Procedure, "PROCEDURE") X(Public, "PUBLIC") X(Read, "READ") X(Real, "REAL") \
  X(References, "REFERENCES") X(Relative, "RELATIVE") X(Restrict, "RESTRICT") \
  X(Revoke, "REVOKE") X(Right, "RIGHT") X(Rollback, "ROLLBACK") X(Rows, "ROWS") \
  X(Schema, "SCHEMA") X(Scroll, "SCROLL") X(Second, "SECOND") X(Section, "SECTION") \
  X(Select, "SELECT") X(Session, "SESSION") X(SessionUser, "SESSION_USER") X(Set, "SET") \
  X(Size, "SIZE") X(Smallint, "SMALLINT") X(Some, "SOME") X(Space, "SPACE") X(Sql, "SQL") \
  X(Sqlcode, "SQLCODE") X(Sqlerror, "SQLERROR") X(Sqlstate, "SQLSTATE") \
  X(Substring, "SUBSTRING") X(Sum, "SUM") X(SystemUser, "SYSTEM_USER") X(Table, "TABLE") \
  X(Temporary, "TEMPORARY") X(Then, "THEN") X(Time, "TIME") X(Timestamp, "TIMESTAMP") \
  X(TimezoneHour, "TIMEZONE_HOUR") X(TimezoneMinute, "TIMEZONE_MINUTE") X(To, "TO") \
  X(Top, "TOP") X(Trailing, "TRAILING") X(Transaction, "TRANSACTION") X(Translate, "TRANSLATE") \
  X(Translation, "TRANSLATION") X(Trim, "TRIM") X(True, "TRUE") X(Union, "UNION") \
  X(Unique, "UNIQUE") X(Unknown, "UNKNOWN") X(Update, "UPDATE") X(Upper, "UPPER") \
  X(Usage, "USAGE") X(User, "USER") X(Using, "USING") X(Value, "VALUE") X(Values, "VALUES") \
  X(Varchar, "VARCHAR") X(Varying, "VARYING") X(View, "VIEW") X(When, "WHEN") \
  X(Whenever, "WHENEVER") X(Where, "WHERE") X(With, "WITH") X(Work, "WORK") X(Write, "WRITE") \
  X(Year, "YEAR") X(Zone, "ZONE") X(Password, "PASSWORD") X(Blobblocksize, "BLOBBLOCKSIZE") \
  X(Blobcompressionmode, "BLOBCOMPRESSIONMODE") \
  X(Blobcompressionalgorithm, "BLOBCOMPRESSIONALGORITHM") X(LastAutoinc, "LASTAUTOINC") \
  X(Modify, "MODIFY") X(New, "NEW") X(Index, "INDEX") X(Nocase, "NOCASE") X(Ltrim, "LTRIM") \
  X(Rtrim, "RTRIM") X(Pos, "POS") X(Length, "LENGTH") X(Sysdate, "SYSDATE") X(Now, "NOW") \
  X(Todate, "TODATE") X(Tostring, "TOSTRING") X(Autoindexes, "AUTOINDEXES") \
  X(Noautoindexes, "NOAUTOINDEXES") X(Increment, "INCREMENT") X(Lastvalue, "LASTVALUE") \
  X(Maxvalue, "MAXVALUE") X(Minvalue, "MINVALUE") X(Cycled, "CYCLED") \
  X(Nomaxvalue, "NOMAXVALUE") X(Nominvalue, "NOMINVALUE") X(Nocycled, "NOCYCLED") \
  X(Initialvalue, "INITIALVALUE") X(Startvalue, "STARTVALUE") X(Rename, "RENAME") \
  X(Start, "START") X(Flush, "FLUSH") X(Autoinc, "AUTOINC") X(Mimetobin, "MIMETOBIN") \
  X(Rownum, "ROWNUM") X(If, "IF") X(Truncate, "TRUNCATE") X(Abs, "ABS") X(Acos, "ACOS") \
  X(Asin, "ASIN") X(Atan, "ATAN") X(Ceil, "CEIL") X(Cos, "COS") X(Exp, "EXP") X(Floor, "FLOOR") \
  X(Log, "LOG") X(Power, "POWER") X(Rand, "RAND") X(Round, "ROUND") X(Sign, "SIGN") \
  X(Sin, "SIN") X(Sqr, "SQR") X(Sqrt, "SQRT") X(Halfeven, "HALFEVEN") X(Halfpos, "HALFPOS") \
  X(Halfneg, "HALFNEG") X(Halfdown, "HALFDOWN") X(Halfup, "HALFUP") X(Rndneg, "RNDNEG") \
  X(Rndpos, "RNDPOS") X(Rnddown, "RNDDOWN") X(Rndup, "RNDUP")
