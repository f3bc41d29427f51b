      * Claim line, indented with tabs (stops every 8 columns).
	01  CLAIM-LINE.
	    05  CL-ID		PIC X(8).
	    05  CL-AMOUNTS	COMP-3.
		10  CL-PAID	PIC S9(7)V99.
		10  CL-RESERVE	PIC S9(7)V99.
	    05  CL-STATUS	PIC X	VALUE "O".
		88  CL-OPEN	VALUE "O".
	    05  CL-DATES	OCCURS 3.
		10  CL-DATE	PIC 9(8).
		10  CL-KIND	PIC X.
	    05  CL-COUNT	PIC S9(4) COMP.
