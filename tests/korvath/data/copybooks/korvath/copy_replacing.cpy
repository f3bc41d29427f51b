      * Nested COPY members, one of them with REPLACING.
       01  POLICY-REC.
           05  PR-ID                PIC X(8).
           COPY ADDRMEM REPLACING ==:PFX:== BY ==HOME==.
           COPY ADDRMEM REPLACING ==:PFX:== BY ==MAIL==.
           05  PR-END               PIC X.
