      * Redefinitions longer than what they redefine: the record
      * makes room for the longest one.
       01  CLAIM-REC.
           05  CL-KEY               PIC X(2).
           05  CL-KEY-LONG REDEFINES CL-KEY PIC X(5).
           05  CL-BODY.
               10  CL-CODE          PIC X(3).
               10  CL-CODE-NUM REDEFINES CL-CODE.
                   15  CL-CODE-1    PIC 9(2).
                   15  CL-CODE-2    PIC 9(4).
               10  CL-CODE-ALT REDEFINES CL-CODE PIC X(8).
               10  CL-AMOUNT        PIC S9(7)V99 COMP-3.
           05  CL-TABLE OCCURS 3 TIMES.
               10  CL-DAY           PIC 9(2).
               10  CL-DAY-TEXT REDEFINES CL-DAY PIC X(4).
           05  CL-TAIL              PIC X.
