// gobench: the data file workloads of bench/store on the reference bbolt and
// Go's gob, printing the same "name value" lines as store_bench.
//
//	gobench <empty work folder>
package main

import (
	"bytes"
	"encoding/binary"
	"encoding/gob"
	"fmt"
	"net/http"
	"os"
	"strconv"
	"strings"
	"time"

	bolt "go.etcd.io/bbolt"
)

type OutData struct {
	Response   string
	ReqHeader  map[string][]string
	ResHeader  map[string][]string
	HeaderBase map[string]string
	Cookie     []*http.Cookie
	Method     string
	Uuid       string
	Md5UUid    string
	Base       map[string]string
}

const (
	historyTxs = 2000
	puts       = 200000
	getTxs     = 200
	getsPerTx  = 1000
	pages      = 20000
	pageSize   = 30
)

func itob(v uint64) []byte {
	b := make([]byte, 8)
	binary.BigEndian.PutUint64(b, v)
	return b
}

func must(err error) {
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}

// The same pseudo-random sequence as store_bench (64-bit LCG, high bits).
type lcg struct{ x uint64 }

func (l *lcg) next(n uint64) uint64 {
	l.x = l.x*6364136223846793005 + 1442695040888963407
	return (l.x >> 33) % n
}

func historyRecord(i int) OutData {
	url := "http://127.0.0.1:8080/api/items/" + strconv.Itoa(i)
	return OutData{
		Response: `{"code":0,"msg":"ok","data":{"id":` + strconv.Itoa(i) +
			`,"items":["alpha","beta","gamma","delta"],"text":"` + strings.Repeat("x", 40) + `"}}`,
		ReqHeader:  map[string][]string{"Content-Type": {"application/x-www-form-urlencoded"}, "User-Agent": {"wickmere"}},
		ResHeader:  map[string][]string{"Content-Type": {"application/json; charset=utf-8"}, "Server": {"nginx"}},
		HeaderBase: map[string]string{"Method": "POST", "Status": "200 OK", "Proto": "HTTP/1.1", "ExecTime": "12ms", "URL": url},
		Method:     "POST",
		Base:       map[string]string{"url": url, "seltype": "1", "parms": "a=1&b=2"},
	}
}

func fileSize(path string) int64 {
	st, err := os.Stat(path)
	must(err)
	return st.Size()
}

func main() {
	if len(os.Args) != 2 {
		must(fmt.Errorf("usage: gobench <work folder>"))
	}
	dir := os.Args[1]

	// (a) history saves, one write transaction each, fsync on.
	historyPath := dir + "/history.db"
	hdb, err := bolt.Open(historyPath, 0644, nil)
	must(err)
	must(hdb.Update(func(tx *bolt.Tx) error {
		for _, n := range []string{"history", "hrel"} {
			if _, err := tx.CreateBucketIfNotExists([]byte(n)); err != nil {
				return err
			}
		}
		return nil
	}))
	recordBytes := 0
	t0 := time.Now()
	for i := 1; i <= historyTxs; i++ {
		must(hdb.Update(func(tx *bolt.Tx) error {
			h, rel := tx.Bucket([]byte("history")), tx.Bucket([]byte("hrel"))
			key := fmt.Sprintf("%032x", i)
			if old := rel.Get([]byte(key)); len(old) > 0 {
				_ = rel.Delete([]byte(key))
				_ = h.Delete(old)
			}
			seq, err := h.NextSequence()
			if err != nil {
				return err
			}
			r := historyRecord(i)
			r.Uuid = strconv.FormatUint(seq, 10)
			r.Md5UUid = key
			var buf bytes.Buffer
			if err := gob.NewEncoder(&buf).Encode(r); err != nil {
				return err
			}
			recordBytes = buf.Len()
			if err := h.Put(itob(seq), buf.Bytes()); err != nil {
				return err
			}
			return rel.Put([]byte(key), itob(seq))
		}))
	}
	fmt.Printf("a_history_saves_per_s %.1f\n", historyTxs/time.Since(t0).Seconds())
	fmt.Printf("a_record_bytes %d\n", recordBytes)

	// (d) newest-first pages of 30 with a cursor; (d2) the same, decoding every record.
	for _, decode := range []bool{false, true} {
		seen := 0
		t0 = time.Now()
		for p := 0; p < pages; p++ {
			start := uint64(pageSize + 1 + (p*37)%(historyTxs-pageSize))
			must(hdb.View(func(tx *bolt.Tx) error {
				c := tx.Bucket([]byte("history")).Cursor()
				k, v := c.Seek(itob(start))
				if k != nil {
					k, v = c.Prev()
				}
				for n := 0; k != nil && n < pageSize; n++ {
					if decode {
						var r OutData
						if gob.NewDecoder(bytes.NewReader(v)).Decode(&r) == nil {
							seen += len(r.Uuid)
						}
					} else {
						seen += len(v)
					}
					k, v = c.Prev()
				}
				return nil
			}))
		}
		name := "d_pages_per_s"
		if decode {
			name = "d2_decoded_pages_per_s"
		}
		fmt.Printf("%s %.1f\n", name, pages/time.Since(t0).Seconds())
		if seen == 0 {
			os.Exit(1)
		}
	}
	fmt.Printf("e_file_bytes_after_a %d\n", fileSize(historyPath))
	must(hdb.Close())

	// (b) 200,000 puts of 8-byte big-endian keys and 200-byte values in one transaction.
	bulkPath := dir + "/bulk.db"
	bdb, err := bolt.Open(bulkPath, 0644, nil)
	must(err)
	value := bytes.Repeat([]byte("v"), 200)
	t0 = time.Now()
	must(bdb.Update(func(tx *bolt.Tx) error {
		b, err := tx.CreateBucket([]byte("bulk"))
		if err != nil {
			return err
		}
		for i := uint64(1); i <= puts; i++ {
			if err := b.Put(itob(i), value); err != nil {
				return err
			}
		}
		return nil
	}))
	fmt.Printf("b_puts_per_s %.1f\n", puts/time.Since(t0).Seconds())
	fmt.Printf("e_file_bytes_after_b %d\n", fileSize(bulkPath))

	// (c) random gets, 1,000 per read transaction.
	rng := lcg{x: 88172645463325252}
	found := 0
	t0 = time.Now()
	for t := 0; t < getTxs; t++ {
		must(bdb.View(func(tx *bolt.Tx) error {
			b := tx.Bucket([]byte("bulk"))
			for g := 0; g < getsPerTx; g++ {
				if v := b.Get(itob(1 + rng.next(puts))); len(v) == 200 {
					found++
				}
			}
			return nil
		}))
	}
	fmt.Printf("c_gets_per_s %.1f\n", getTxs*getsPerTx/time.Since(t0).Seconds())
	must(bdb.Close())
	if found != getTxs*getsPerTx {
		os.Exit(1)
	}
}
