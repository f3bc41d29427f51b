      * Layout rules of KORVATH that a COBOL compiler must agree with:
      * edited PICTURE strings, binary sizes by digits, long usage
      * forms, two-byte N, unnamed items, lower case, SIGN SEPARATE.
       01  DECIDED-RULES.
           05  ED-Z            PIC Z(5).
           05  ED-ZZ9          PIC ZZ9.
           05  ED-MINUS        PIC -9(5).
           05  ED-DOLLAR       PIC $$,$$9.99.
           05  ED-CR           PIC 9(5)CR.
           05  ED-DB           PIC 9(3)DB.
           05  ED-SLASH        PIC 99/99/99.
           05  ED-B0           PIC 9B9B09.
           05  ED-STAR         PIC ***9.99.
           05  ED-PLUS         PIC +9(4).
           05  PIC X(5).
           05  BIN-2           PIC S9(4) COMPUTATIONAL.
           05  BIN-4           PIC S9(9) COMP-5.
           05  BIN-8           PIC S9(10) BINARY.
           05  BIN-8B          PIC 9(18) USAGE IS COMP-4.
           05  PACK-3          PIC S9(5) PACKED-DECIMAL.
           05  PACK-4          PIC S9(7) USAGE IS COMPUTATIONAL-3.
           05  FLT-4           USAGE IS COMPUTATIONAL-1.
           05  FLT-8           COMPUTATIONAL-2.
           05  PTR             USAGE IS POINTER.
           05  IDX             USAGE INDEX.
           05  NAT             PIC N(4).
           05  PICTURE IS X(3).
           05  lower-case      pic s9(4) comp-3.
           05  SEP-SIGN        PIC S9(5) SIGN LEADING SEPARATE.
           05  OCCURS 2 TIMES.
               10  IN-TABLE    PIC X(2).
           05  TAIL            PIC X.
