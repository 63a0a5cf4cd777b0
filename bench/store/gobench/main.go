// gobench: the data file workloads of bench/store on the reference bbolt and
// Go's gob, one phase per run, printing the same lines as store_bench
// ("<phase>_per_s <rate>" and "<phase>_work <what was done>").
//
//	gobench <work folder> history|pages|decoded|bulk|gets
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
	pageCount  = 20000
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

func history(dir string) {
	path := dir + "/history.db"
	db, err := bolt.Open(path, 0644, nil)
	must(err)
	defer db.Close()
	must(db.Update(func(tx *bolt.Tx) error {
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
		must(db.Update(func(tx *bolt.Tx) error {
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
			recordBytes += buf.Len()
			if err := h.Put(itob(seq), buf.Bytes()); err != nil {
				return err
			}
			return rel.Put([]byte(key), itob(seq))
		}))
	}
	fmt.Printf("history_per_s %.1f\n", historyTxs/time.Since(t0).Seconds())
	fmt.Printf("history_work %d saves, %d record bytes, file %d bytes\n", historyTxs, recordBytes, fileSize(path))
}

// Newest-first pages of 30 starting below a spread of entries, as the history
// list pages; with decode, every record is decoded.
func pages(dir string, decode bool) {
	db, err := bolt.Open(dir+"/history.db", 0644, nil)
	must(err)
	defer db.Close()
	records, size := 0, 0
	t0 := time.Now()
	for p := 0; p < pageCount; p++ {
		start := uint64(pageSize + 1 + (p*37)%(historyTxs-pageSize))
		must(db.View(func(tx *bolt.Tx) error {
			c := tx.Bucket([]byte("history")).Cursor()
			k, v := c.Seek(itob(start))
			if k != nil {
				k, v = c.Prev()
			}
			for n := 0; k != nil && n < pageSize; n++ {
				if decode {
					var r OutData
					if gob.NewDecoder(bytes.NewReader(v)).Decode(&r) == nil {
						records++
						size += len(r.Response) + len(r.Uuid) + len(r.HeaderBase["URL"])
					}
				} else {
					records++
					size += len(v)
				}
				k, v = c.Prev()
			}
			return nil
		}))
	}
	name := "pages"
	if decode {
		name = "decoded"
	}
	fmt.Printf("%s_per_s %.1f\n", name, pageCount/time.Since(t0).Seconds())
	fmt.Printf("%s_work %d pages, %d records, %d bytes\n", name, pageCount, records, size)
}

func bulk(dir string) {
	path := dir + "/bulk.db"
	db, err := bolt.Open(path, 0644, nil)
	must(err)
	defer db.Close()
	value := bytes.Repeat([]byte("v"), 200)
	t0 := time.Now()
	must(db.Update(func(tx *bolt.Tx) error {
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
	fmt.Printf("bulk_per_s %.1f\n", puts/time.Since(t0).Seconds())
	fmt.Printf("bulk_work %d puts, file %d bytes\n", puts, fileSize(path))
}

func gets(dir string) {
	db, err := bolt.Open(dir+"/bulk.db", 0644, nil)
	must(err)
	defer db.Close()
	rng := lcg{x: 88172645463325252}
	found, size := 0, 0
	t0 := time.Now()
	for t := 0; t < getTxs; t++ {
		must(db.View(func(tx *bolt.Tx) error {
			b := tx.Bucket([]byte("bulk"))
			for g := 0; g < getsPerTx; g++ {
				if v := b.Get(itob(1 + rng.next(puts))); v != nil {
					found++
					size += len(v)
				}
			}
			return nil
		}))
	}
	fmt.Printf("gets_per_s %.1f\n", getTxs*getsPerTx/time.Since(t0).Seconds())
	fmt.Printf("gets_work %d gets, %d found, %d bytes\n", getTxs*getsPerTx, found, size)
}

func main() {
	phases := map[string]func(string){
		"history": history,
		"pages":   func(d string) { pages(d, false) },
		"decoded": func(d string) { pages(d, true) },
		"bulk":    bulk,
		"gets":    gets,
	}
	if len(os.Args) != 3 || phases[os.Args[2]] == nil {
		must(fmt.Errorf("usage: gobench <work folder> history|pages|decoded|bulk|gets"))
	}
	phases[os.Args[2]](os.Args[1])
}
