/* bench/reader.c - the run's own read of the payroll history, and nothing else.
 *
 * Usage: reader DB FROM TO THREADS
 *
 * For every employee in code order, the movements of the days FROM..TO through
 * the index MOV_EMPLEADO_FECHA (the statement the run's history reads send),
 * four columns decoded, summed per concept. THREADS threads share the
 * employees out in consecutive blocks, each on its own read-only connection.
 * Prints the rows read and the sum of every concept's totals, so that a read
 * that skipped rows shows. A floor for bench/run.sh: no calculation, no write.
 */
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Slots in each job's table. concept_index fills at most half of them, 2048 concepts per job. */
#define MAX_CONCEPTS 4096

/* One slot of the table. A zeroed slot is a free one, and len, not a terminator, says where the
   code ends. */
struct concept_sum {
    char code[32];
    int len, used;
    double valor, cantidad;
};

/* One thread's orders and results. The thread alone writes its job until it is joined, so no lock
   is needed; the employees array is shared and only read. */
struct job {
    const char *db, *from, *to;
    char** employees;
    long first, count;
    long rows;
    double total;
    int failed;
    struct concept_sum sums[MAX_CONCEPTS];
    int concepts;
};

/* The concept's slot: an open-addressing table keyed by the code's bytes. */
static int concept_index(struct job* j, const unsigned char* code, int len) {
    /* Leaves the last byte of code[32] unused. Longer codes that agree in their first 31 bytes
       share a slot. */
    if (len > 31) len = 31;
    unsigned h = 2166136261u;
    /* FNV-1a over the code's bytes. */
    for (int i = 0; i < len; ++i) h = (h ^ code[i]) * 16777619u;
    /* Linear probing: a code whose slot 4095 is taken by another goes on to slot 0. The loop ends
       because half the slots stay free. */
    for (unsigned k = h % MAX_CONCEPTS;; k = (k + 1) % MAX_CONCEPTS) {
        struct concept_sum* c = &j->sums[k];
        if (!c->used) {
            if (j->concepts == MAX_CONCEPTS / 2) return -1;
            memcpy(c->code, code, (size_t)len);
            c->len = len;
            c->used = 1;
            ++j->concepts;
            return (int)k;
        }
        if (c->len == len && memcmp(c->code, code, (size_t)len) == 0) return (int)k;
    }
}

static void* read_block(void* arg) {
    struct job* j = arg;
    sqlite3* db = NULL;
    sqlite3_stmt* s = NULL;
    /* NOMUTEX is allowed because this connection never leaves the thread that opens it. */
    if (sqlite3_open_v2(j->db, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA cache_size=-2048", NULL, NULL, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT CONCEPTO, FECHA, VALOR, CANTIDAD FROM MOV WHERE EMPLEADO = ?1 AND FECHA "
                           "BETWEEN ?2 AND ?3 ORDER BY FECHA",
                           -1, &s, NULL) != SQLITE_OK) {
        fprintf(stderr, "reader: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        j->failed = 1;
        /* A failed open can still leave a handle to close; closing NULL does nothing. */
        sqlite3_close(db);
        return NULL;
    }
    /* The dates are bound once, since sqlite3_reset keeps bindings. SQLITE_STATIC means SQLite
       holds the pointers, so the strings must outlive the statement. */
    sqlite3_bind_text(s, 2, j->from, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, j->to, -1, SQLITE_STATIC);
    for (long e = j->first; e < j->first + j->count; ++e) {
        sqlite3_bind_text(s, 1, j->employees[e], -1, SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const unsigned char* code = sqlite3_column_text(s, 0);
            /* Asked after sqlite3_column_text, so that it is the length of that UTF-8 text.
               Trailing blanks are then dropped, and "A1  " and "A1" share a slot. */
            int len = sqlite3_column_bytes(s, 0);
            while (len > 0 && code[len - 1] == ' ') --len;
            (void)sqlite3_column_text(s, 1);
            int k = concept_index(j, code, len);
            if (k >= 0) {
                j->sums[k].valor += sqlite3_column_double(s, 2);
                j->sums[k].cantidad += sqlite3_column_double(s, 3);
            }
            ++j->rows;
        }
        if (rc != SQLITE_DONE) {
            fprintf(stderr, "reader: %s\n", sqlite3_errmsg(db));
            j->failed = 1;
            break;
        }
        /* A stepped statement must be reset before the next employee can be bound. */
        sqlite3_reset(s);
    }
    /* Free slots add zero, so the whole table can be summed. */
    for (int i = 0; i < MAX_CONCEPTS; ++i) j->total += j->sums[i].valor;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 5 || atoi(argv[4]) < 1 || atoi(argv[4]) > 64) {
        fprintf(stderr, "usage: reader DB FROM TO THREADS (1 to 64)\n");
        return 2;
    }
    int threads = atoi(argv[4]);
    /* Must come before the first open, which initializes the library. Without memory statistics
       the threads do not contend for their lock. */
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3* db = NULL;
    sqlite3_stmt* s = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT EMPLEADO FROM EMP ORDER BY EMPLEADO", -1, &s, NULL) != SQLITE_OK) {
        fprintf(stderr, "reader: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        return 1;
    }
    long n = 0, cap = 1024;
    char** employees = malloc((size_t)cap * sizeof *employees);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (n == cap) employees = realloc(employees, (size_t)(cap *= 2) * sizeof *employees);
        if (!employees) return 1;
        /* Copied because SQLite's text lasts only until the next step. */
        employees[n++] = strdup((const char*)sqlite3_column_text(s, 0));
    }
    if (rc != SQLITE_DONE) {
        fprintf(stderr, "reader: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);

    /* Zeroing matters: read_block and concept_index count on empty slots and zero totals. */
    struct job* jobs = calloc((size_t)threads, sizeof *jobs);
    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    if (!jobs || !ids) return 1;
    long start = 0;
    for (int t = 0; t < threads; ++t) {
        /* The first n % threads jobs take one employee more: 10 employees over 4 threads give 3,
           3, 2, 2, starting at 0, 3, 6, 8. With fewer employees than threads the last jobs get
           none. */
        long count = n / threads + (t < n % threads ? 1 : 0);
        jobs[t].db = argv[1];
        jobs[t].from = argv[2];
        jobs[t].to = argv[3];
        jobs[t].employees = employees;
        jobs[t].first = start;
        jobs[t].count = count;
        start += count;
    }
    /* Job 0 runs on the main thread, so ids[0] is never set and is not joined below. */
    for (int t = 1; t < threads; ++t)
        if (pthread_create(&ids[t], NULL, read_block, &jobs[t]) != 0) return 1;
    read_block(&jobs[0]);
    long rows = 0;
    double total = 0;
    int failed = 0;
    for (int t = 0; t < threads; ++t) {
        /* A job's results may be read only after its thread has ended. */
        if (t > 0) pthread_join(ids[t], NULL);
        rows += jobs[t].rows;
        total += jobs[t].total;
        failed |= jobs[t].failed;
    }
    printf("%ld employees, %ld rows, %.2f\n", n, rows, total);
    return failed;
}
