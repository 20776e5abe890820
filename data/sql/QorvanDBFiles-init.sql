/* The files database starts empty: its tables are created on demand. */
SET AUTODDL ON;
SELECT 1 FROM RDB$DATABASE;
COMMIT;
