/* The main database starts empty: the server creates every table it needs
   on demand. This marks the folder as the SQL folder and checks that the new
   database answers. */
SET AUTODDL ON;
SELECT 1 FROM RDB$DATABASE;
COMMIT;
