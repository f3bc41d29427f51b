      * Nested fixed tables, groups closed at several levels at once,
      * and a second record after the first.
       01  ORDER-REC.
           05  ORDER-ID            PIC 9(8).
           05  LINES OCCURS 3 TIMES.
               10  ITEM            PIC X(6).
               10  QTY             PIC S9(5) COMP-3.
               10  PRICES OCCURS 2.
                   15  AMOUNT      PIC S9(7)V99 COMP.
                   15  CURRENCY    PIC XXX.
           05  TOTALS.
               10  TOTAL-AMOUNT    PIC S9(11)V99 COMP-3.
               10  TOTAL-COUNT     PIC 9(4) BINARY.
       01  TRAILER-REC.
           05  REC-COUNT           PIC 9(9).
           05  GRID OCCURS 4.
               10  ROW OCCURS 5.
                   15  CELL        PIC X.
           05  LAST-BYTE           PIC X.
