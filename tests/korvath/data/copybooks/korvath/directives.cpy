      * Driver record written with listing directives, floating
      * comments, separators and several entries on a line; some
      * VALUE literals hold usage words, one of them continued.
       01  DRIVER-RECORD.                                               DRV00010
           05  DR-ID                   PIC X(9).                        DRV00020
       EJECT
           05  DR-NAME.
               10  DR-FIRST            PIC X(15), VALUE SPACES.
               10  DR-LAST             PIC X(20); VALUE SPACES.
       SKIP1
           05  DR-RATE-NOTE            PIC X(20) VALUE "Use comp rate".
           05  DR-PTR-NOTE             PIC X(40) VALUE 'The table is kept
      -    ' behind a POINTER field'.
       SKIP2
           05  DR-CLASS                PIC X(2) VALUE 'PACKED'. *> not packed
           05  DR-POINTS PIC 9(3). 05 DR-LEVEL PIC X. 05 DR-SCORE PIC S9(4)
               COMP.
       TITLE 'DRIVER HISTORY'
           05  DR-HISTORY-COUNT        PIC 9(2)
           .
           05  DR-FLAGS                PIC X(3) VALUE 'Y''N'.
       SKIP3.
           05  DR-LICENSE              PIC X(12)  *> state number
                                       VALUE 'INDEX OCCURS'.
           05  DR-HISTORY OCCURS 0 TO 10 TIMES
                   DEPENDING ON dr-history-count.
               10  DR-YEAR             PIC 9(4).
               10  DR-EVENT            PIC X(3).
