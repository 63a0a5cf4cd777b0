// gobolt: the reference side of the data file interop tests. It uses the
// reference bbolt and encoding/gob with record types declared like the store's
// records, and offers four commands:
//
//	gobolt write <file>   run the shared workload (see workload below)
//	gobolt dump <file>    print every bucket entry in the canonical dump form
//	gobolt check <file>   run bbolt's consistency check; exit 1 on any problem
//	gobolt gob <kind>     print the stream of a sample record (kind: env, project, doc, out)
package main

import (
	"bytes"
	"encoding/binary"
	"encoding/gob"
	"encoding/hex"
	"fmt"
	"net/http"
	"os"
	"sort"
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

type EnvName struct {
	Id   int
	Name string
}

type Project struct {
	Id   int
	Name string
}

type Doc struct {
	Id   string
	Name string
}

var bucketNames = []string{"history", "hrel", "env", "env_name", "project", "doc"}

func itob(v uint64) []byte {
	b := make([]byte, 8)
	binary.BigEndian.PutUint64(b, v)
	return b
}

func encode(v interface{}) []byte {
	var buf bytes.Buffer
	if err := gob.NewEncoder(&buf).Encode(v); err != nil {
		panic(err)
	}
	return buf.Bytes()
}

func must(err error) {
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
}

// ---- the shared workload (mirrored by the C++ store tool) ----

func requestKey(i int) string {
	return fmt.Sprintf("%032x", i%250)
}

func historyRecord(i int) OutData {
	r := OutData{
		Response: fmt.Sprintf("响应 %d <b>&amp;</b> \"引号\" 'x' \u2028 end", i),
		ReqHeader: map[string][]string{
			"Content-Type": {"application/x-www-form-urlencoded; charset=utf-8"},
			"X-Multi":      {"a", "", "中文"},
		},
		ResHeader:  map[string][]string{"Server": {"nginx"}, "Set-Cookie": {"a=1", "b=2"}},
		HeaderBase: map[string]string{"Method": "POST", "Status": "200 OK", "Proto": "HTTP/1.1", "ExecTime": "12ms", "URL": fmt.Sprintf("http://example.test/api/%d?q=<script>&x=中", i)},
		Method:     "POST",
		Base:       map[string]string{"url": fmt.Sprintf("http://example.test/api/%d", i), "seltype": "1", "empty": ""},
	}
	if i == 150 {
		r.Response = strings.Repeat("大块内容<>&", 1200)
	}
	if i%10 == 0 {
		r.Cookie = []*http.Cookie{
			{Name: "sid", Value: "v" + strconv.Itoa(i), Path: "/", Domain: "example.test",
				Expires: time.Date(2024, 1, 2, 3, 4, 5, 6, time.UTC), MaxAge: 3600, Secure: true, HttpOnly: true,
				SameSite: http.SameSiteLaxMode, Raw: "sid=v", Unparsed: []string{"foo=bar"}},
			{Name: "zone", Value: "z", Expires: time.Date(2023, 6, 7, 8, 9, 10, 0, time.FixedZone("", 8*3600))},
			{Name: "plain", Value: ""},
		}
	}
	if i%7 == 0 {
		r.ReqHeader = nil
		r.Base = map[string]string{}
	}
	return r
}

func updateHistory(tx *bolt.Tx, key string, r OutData) error {
	h, rel := tx.Bucket([]byte("history")), tx.Bucket([]byte("hrel"))
	if old := rel.Get([]byte(key)); len(old) > 0 {
		_ = rel.Delete([]byte(key))
		_ = h.Delete(old)
	}
	seq, err := h.NextSequence()
	if err != nil {
		return err
	}
	r.Uuid = strconv.FormatUint(seq, 10)
	r.Md5UUid = key
	if err := h.Put(itob(seq), encode(r)); err != nil {
		return err
	}
	return rel.Put([]byte(key), itob(seq))
}

func addRecord(tx *bolt.Tx, bucket string, make func(seq uint64) (string, interface{})) error {
	b := tx.Bucket([]byte(bucket))
	seq, err := b.NextSequence()
	if err != nil {
		return err
	}
	key, rec := make(seq)
	if key == "" {
		key = string(itob(seq))
	}
	return b.Put([]byte(key), encode(rec))
}

func write(path string) {
	db, err := bolt.Open(path, 0644, nil)
	must(err)
	defer db.Close()
	must(db.Update(func(tx *bolt.Tx) error {
		for _, n := range bucketNames {
			if _, err := tx.CreateBucketIfNotExists([]byte(n)); err != nil {
				return err
			}
		}
		return nil
	}))
	for i := 1; i <= 300; i++ {
		i := i
		must(db.Update(func(tx *bolt.Tx) error { return updateHistory(tx, requestKey(i), historyRecord(i)) }))
		if i%37 == 0 {
			must(db.Update(func(tx *bolt.Tx) error {
				key := requestKey(i - 5)
				seq := tx.Bucket([]byte("hrel")).Get([]byte(key))
				if seq != nil {
					_ = tx.Bucket([]byte("history")).Delete(seq)
				}
				return tx.Bucket([]byte("hrel")).Delete([]byte(key))
			}))
		}
	}
	for _, name := range []string{"开发环境", "test <env>", "prod"} {
		name := name
		must(db.Update(func(tx *bolt.Tx) error {
			return addRecord(tx, "env_name", func(seq uint64) (string, interface{}) { return "", EnvName{Id: int(seq), Name: name} })
		}))
	}
	must(db.Update(func(tx *bolt.Tx) error {
		env := tx.Bucket([]byte("env"))
		for _, kv := range [][2]string{{"env_1_host", "127.0.0.1:8080"}, {"env_1_token", "令牌&<>"}, {"env_10_host", "ten"}, {"env_2_ host ", "spaced"}} {
			if err := env.Put([]byte(kv[0]), []byte(kv[1])); err != nil {
				return err
			}
		}
		return nil
	}))
	for _, name := range []string{"项目一", "second"} {
		name := name
		must(db.Update(func(tx *bolt.Tx) error {
			return addRecord(tx, "project", func(seq uint64) (string, interface{}) { return "", Project{Id: int(seq), Name: name} })
		}))
	}
	for i, name := range []string{"分组 A", "group b", "第三组", "four"} {
		pro := []string{"1", "1", "2", "1"}[i]
		name := name
		must(db.Update(func(tx *bolt.Tx) error {
			return addRecord(tx, "doc", func(seq uint64) (string, interface{}) {
				id := "doc_" + pro + "_" + strconv.FormatUint(seq, 10)
				return id, Doc{Id: id, Name: name}
			})
		}))
	}
}

// ---- canonical dump ----

func hx(s string) string { return hex.EncodeToString([]byte(s)) }

func listForm(v []string) string {
	parts := make([]string, len(v))
	for i, s := range v {
		parts[i] = hx(s)
	}
	return "[" + strings.Join(parts, ",") + "]"
}

func sortedKeys[V any](m map[string]V) []string {
	keys := make([]string, 0, len(m))
	for k := range m {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	return keys
}

func headerForm(m map[string][]string) string {
	parts := []string{}
	for _, k := range sortedKeys(m) {
		parts = append(parts, hx(k)+":"+listForm(m[k]))
	}
	return "{" + strings.Join(parts, ",") + "}"
}

func mapForm(m map[string]string) string {
	parts := []string{}
	for _, k := range sortedKeys(m) {
		parts = append(parts, hx(k)+":"+hx(m[k]))
	}
	return "{" + strings.Join(parts, ",") + "}"
}

func timeForm(t time.Time) string {
	if t.IsZero() {
		return ""
	}
	b, err := t.MarshalBinary()
	must(err)
	return hex.EncodeToString(b)
}

func outForm(r OutData) string {
	cookies := []string{}
	for _, c := range r.Cookie {
		cookies = append(cookies, fmt.Sprintf("{%s;%s;%s;%s;%s;%s;%d;%t;%t;%d;%s;%s}", hx(c.Name), hx(c.Value), hx(c.Path),
			hx(c.Domain), timeForm(c.Expires), hx(c.RawExpires), c.MaxAge, c.Secure, c.HttpOnly, int(c.SameSite), hx(c.Raw), listForm(c.Unparsed)))
	}
	return fmt.Sprintf("OutData{%s;%s;%s;%s;[%s];%s;%s;%s;%s}", hx(r.Response), headerForm(r.ReqHeader), headerForm(r.ResHeader),
		mapForm(r.HeaderBase), strings.Join(cookies, ","), hx(r.Method), hx(r.Uuid), hx(r.Md5UUid), mapForm(r.Base))
}

func decodeForm(bucket string, v []byte) string {
	dec := gob.NewDecoder(bytes.NewReader(v))
	switch bucket {
	case "history":
		var r OutData
		if err := dec.Decode(&r); err != nil {
			return "undecodable"
		}
		return outForm(r)
	case "env_name", "project":
		var r EnvName
		if err := dec.Decode(&r); err != nil {
			return "undecodable"
		}
		return fmt.Sprintf("IdName{%d;%s}", r.Id, hx(r.Name))
	case "doc":
		var r Doc
		if err := dec.Decode(&r); err != nil {
			return "undecodable"
		}
		return fmt.Sprintf("Doc{%s;%s}", hx(r.Id), hx(r.Name))
	}
	return hx(string(v))
}

func dump(path string) {
	db, err := bolt.Open(path, 0644, &bolt.Options{ReadOnly: true})
	must(err)
	defer db.Close()
	must(db.View(func(tx *bolt.Tx) error {
		return tx.ForEach(func(name []byte, b *bolt.Bucket) error {
			fmt.Printf("%s\t#seq\t%d\n", name, b.Sequence())
			return b.ForEach(func(k, v []byte) error {
				fmt.Printf("%s\t%s\t%s\n", name, hex.EncodeToString(k), decodeForm(string(name), v))
				return nil
			})
		})
	}))
}

func check(path string) {
	db, err := bolt.Open(path, 0644, &bolt.Options{ReadOnly: true})
	must(err)
	defer db.Close()
	bad := 0
	must(db.View(func(tx *bolt.Tx) error {
		for err := range tx.Check() {
			fmt.Println(err)
			bad++
		}
		return nil
	}))
	if bad > 0 {
		os.Exit(1)
	}
}

func sample(kind string) {
	var v interface{}
	switch kind {
	case "env":
		v = EnvName{Id: 7, Name: "环境"}
	case "project":
		v = Project{Id: 300, Name: "p"}
	case "doc":
		v = Doc{Id: "doc_1_2", Name: "组"}
	case "out":
		v = OutData{Response: "body", ReqHeader: map[string][]string{"A": {"1", "2"}}, HeaderBase: map[string]string{"URL": "http://x/"},
			Method: "GET", Uuid: "5", Md5UUid: "abc", Base: map[string]string{"url": "http://x/"}}
	case "out-cookie":
		v = OutData{Method: "GET", Cookie: []*http.Cookie{{Name: "n", Value: "v", MaxAge: -1, Unparsed: []string{"u"},
			Expires: time.Date(2024, 1, 2, 3, 4, 5, 6, time.UTC)}}}
	default:
		must(fmt.Errorf("unknown sample %q", kind))
	}
	os.Stdout.Write(encode(v))
}

func main() {
	if len(os.Args) != 3 {
		must(fmt.Errorf("usage: gobolt write|dump|check|gob <arg>"))
	}
	switch os.Args[1] {
	case "write":
		write(os.Args[2])
	case "dump":
		dump(os.Args[2])
	case "check":
		check(os.Args[2])
	case "gob":
		sample(os.Args[2])
	default:
		must(fmt.Errorf("unknown command %q", os.Args[1]))
	}
}
