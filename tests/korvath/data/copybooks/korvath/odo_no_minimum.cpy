      * OCCURS n TIMES DEPENDING ON without a minimum: the minimum
      * is 1.
       01  ODO-REC.
           05  ODO-COUNT            PIC 9(2).
           05  ODO-ITEMS OCCURS 10 TIMES DEPENDING ON ODO-COUNT.
               10  ODO-CODE         PIC X(3).
               10  ODO-QTY          PIC S9(5) COMP-3.
